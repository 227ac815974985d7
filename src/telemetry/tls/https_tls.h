#pragma once

// TLS for the library's HTTPS requests (the model downloader and the metrics
// exporter): server certificates are checked against the public root
// certificates compiled into the library (the Mozilla set), never against the
// system's certificate store, SSL_CERT_FILE or CURL_CA_BUNDLE; TLS 1.2 or newer.

#include <curl/curl.h>

namespace nuv::tls {

// Initialises OpenSSL and libcurl once per process; safe to call from any thread,
// any number of times. Every user of an easy handle calls it first. Neither is ever
// cleaned up, not even at exit: threads of ours may still be in a TLS transfer while
// the process ends, so OpenSSL's state must stay valid until the process is gone.
void ensure_curl_initialised();

// Sets up an easy handle for verified TLS to the server and to an https proxy:
// the built-in roots as the only trust anchors (no CA file, no CA path), peer
// and host name checks on, TLS 1.2 as the lowest version. Every TLS connection of the
// handle shares the process's one store of those roots (root_store.h), prepared by
// prepare_trusted_roots; the handle holds no copy of them. Also tells
// libcurl not to wait for a name lookup still running when a transfer ends early (a
// cancel, a timeout), which would hold the TLS exit gate. Returns the first option
// libcurl refuses, else CURLE_OK; CURLE_NOT_BUILT_IN when ensure_curl_initialised was not
// called first or libcurl makes its TLS connections with another library than OpenSSL.
//
// In a build with NUV_TEST_HOOKS (tests only, never a released module), the PEM
// certificates in the file named by NUV_TEST_EXTRA_ROOTS when the handle is set up are
// trusted besides the built-in ones, so tests can run servers on loopback with their own
// roots. The file is read once per process per name.
CURLcode configure_tls(CURL* handle);

// Builds the store of the roots that configure_tls would give a handle now, if it is not
// built yet (once per process), in short steps that each hold the exit gate, so that a fork
// never waits for a whole parse of the roots. Called before a handle's first connection,
// without holding the gate; a connection whose roots were not prepared builds them itself,
// in one step. A store that cannot be built fails the connections that need it.
void prepare_trusted_roots() noexcept;

}  // namespace nuv::tls
