#pragma once

// The trust anchors of the library's TLS connections as OpenSSL certificate stores, one per
// set of roots per process, parsed once and shared by reference by every connection: the
// model downloader's and every metrics exporter's, to the server and to an https proxy.
//
// A store is read-only once built. Every connection takes a reference to it (OpenSSL counts
// them) instead of a copy of the roots, so a session or a connection costs no memory for its
// roots and no parse: the built-in set is about 1 MB parsed and 30 ms of CPU to parse.
//
// Building a store and every use of one run holding the TLS exit gate (tls_exit_gate.h): a
// store is built under an ordinary mutex, never by a function-local static or a once-flag
// that a fork in the middle could leave in progress, and a fork waits for every hold of the
// gate to end. So no thread is inside a build, or inside OpenSSL with a store's own lock, at
// a fork: a forked child inherits the parent's stores as they are, complete, and a store the
// parent had not built yet is built in the child at its first use, like in any process.

#include <openssl/ossl_typ.h>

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

// The store of `roots`, built at the first call for that set in the process (the built-in
// roots are parsed once for every set). Call it holding the exit gate. Null when the store
// cannot be built (out of memory); a later call tries again.
X509_STORE* root_store(RootSet& roots) noexcept;

// How many stores this process has built: one per set of roots in use. For tests.
size_t root_stores_built() noexcept;

}  // namespace nuv::tls
