#pragma once

// The trust anchors of the library's TLS connections: one store of parsed root certificates
// per set of roots per process, parsed once and shared by reference by every connection: the
// model downloader's and every metrics exporter's, to the server and to an https proxy.
//
// A store is read-only once built, its certificates included (the details OpenSSL would
// otherwise fill in at a first check are filled in as it is built). Every connection checks
// its peer against it (OpenSSL's trusted stack of a verification) instead of a copy of the
// roots, so a session or a connection costs no memory for its roots and no parse: the
// built-in set is about 1 MB parsed and 30 ms of CPU to parse.
//
// Building a store and every use of one run holding the TLS exit gate (tls_exit_gate.h). A
// store is built in steps of a few certificates, each holding the gate and an ordinary mutex
// of ours, never by a function-local static or a once-flag that a fork in the middle could
// leave in progress; a fork waits for the step under way, a couple of milliseconds, not for
// the whole parse. No thread is inside a step, or inside OpenSSL with a certificate's own
// lock, at a fork, so a forked child inherits the parent's stores as they are: complete, or
// part-built (the child's first use goes on from there), or not begun (built at the child's
// first use, as in any process).

#include <openssl/safestack.h>
#include <openssl/x509.h>

#include <cstddef>
#include <string_view>

namespace nuv::tls {

// One set of roots and, once built, its store. Lives until the process ends.
struct RootSet;

// The public roots compiled into the library (builtin_roots.h).
RootSet& builtin_root_set() noexcept;

#if defined(NUV_TEST_HOOKS)
// Test builds only: the built-in roots plus the PEM certificates in the file at `path`. One
// set per path per process; the file is read when its store is first built. Call it holding
// the exit gate.
RootSet& root_set_with_extra_roots(std::string_view path);
#endif

// The certificates of `roots`, parsed in steps, each holding the exit gate, if they are not
// yet (the built-in roots are parsed once for every set). Called before a handle's first
// connection, without holding the gate, so that no connection has to parse them. Read-only:
// the caller neither changes nor frees them. Null when they cannot be parsed (out of
// memory); a later call tries again.
STACK_OF(X509) * prepare_root_certificates(RootSet& roots) noexcept;

// The same, for a caller that holds the exit gate (a connection that finds them not
// prepared): the rest of the build is then one step.
STACK_OF(X509) * root_certificates(RootSet& roots) noexcept;

// How many sets of roots this process has built: one per set in use. For tests.
size_t root_sets_built() noexcept;

// How many built-in roots the process has parsed so far: all of them once their store is
// built, fewer while it is being built. For tests.
size_t builtin_roots_parsed() noexcept;

}  // namespace nuv::tls
