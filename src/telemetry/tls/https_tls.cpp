#include "telemetry/tls/https_tls.h"

#include <openssl/crypto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string_view>

#include "telemetry/tls/root_store.h"
#include "telemetry/tls/tls_exit_gate.h"

namespace nuv::tls {
namespace {

// OpenSSL registers OPENSSL_cleanup with atexit on its first initialisation unless told
// otherwise, and that clean-up frees the library's process-wide state (providers, method
// stores, object tables, error state). Our TLS threads are never stopped before the process
// ends (the telemetry thread is never joined, a download may outlive the module runtime's
// shut-down), so a handshake or a certificate parse in flight at exit would run on freed
// memory. OpenSSL is therefore initialised without that handler, and nothing here ever calls
// OPENSSL_cleanup or curl_global_cleanup: the process's end releases everything.
// Only the first initialisation in the process decides, so it is done when the library is
// loaded, before a caller can have used TLS through us, and again before libcurl's.
bool initialise_openssl_without_exit_cleanup() noexcept {
  return OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
}

// When something else in the process initialised OpenSSL first, its clean-up is registered
// already and runs at exit all the same. The exit gate's handler, registered here after it,
// runs before it and keeps our threads out of OpenSSL from then on (tls_exit_gate.h).
bool initialise_openssl_at_load() noexcept {
  const bool initialised = initialise_openssl_without_exit_cleanup();
  install_exit_gate();
  return initialised;
}

[[maybe_unused]] const bool kOpenSslInitialisedAtLoad = initialise_openssl_at_load();

// Whether the libcurl of the process makes its TLS connections with OpenSSL, whose contexts
// use_root_certificates is given. Another TLS library (a libcurl built otherwise, loaded in
// place of ours) would hand it contexts of its own kind: then no handle is set up for TLS.
std::atomic<bool> curl_uses_openssl{false};

// OpenSSL calls this in place of its own check of a peer's chain: the same check (the
// flags, purpose and callbacks libcurl and OpenSSL set for the connection stay), with the
// handle's roots as its trusted certificates. The roots are only read: connections on several
// threads check against them at once.
int verify_against_roots(X509_STORE_CTX* check, void* certificates) noexcept {
  X509_STORE_CTX_set0_trusted_stack(check, static_cast<STACK_OF(X509)*>(certificates));
  return X509_verify_cert(check);
}

// libcurl makes an OpenSSL context for each connection, to the server and to an https
// proxy alike, and calls this before the handshake (inside curl_multi_perform or
// curl_multi_socket_action, so holding the exit gate). The context's own certificate store
// stays libcurl's, empty (no CA file, no CA directory) and only the connection's: libcurl
// sets its verification flags on it. Nothing is copied or parsed per connection: the roots
// were prepared before the handle's first connection, or, if not, the first connection that
// needs them parses them.
CURLcode use_root_certificates(CURL*, void* ssl_context, void* roots) noexcept {
  STACK_OF(X509)* certificates = root_certificates(*static_cast<RootSet*>(roots));
  if (certificates == nullptr) return CURLE_OUT_OF_MEMORY;
  SSL_CTX_set_cert_verify_callback(static_cast<SSL_CTX*>(ssl_context), &verify_against_roots, certificates);
  return CURLE_OK;
}

// The roots a new handle trusts.
RootSet& roots_for_new_handle() {
#if defined(NUV_TEST_HOOKS)
  const char* path = std::getenv("NUV_TEST_EXTRA_ROOTS");
  if (path != nullptr && *path != '\0') return root_set_with_extra_roots(path);
#endif
  return builtin_root_set();
}

}  // namespace

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    const ExitGateHold hold;
    initialise_openssl_without_exit_cleanup();
    curl_global_init(CURL_GLOBAL_DEFAULT);  // never cleaned up, see above
    const curl_version_info_data* version = curl_version_info(CURLVERSION_NOW);
    curl_uses_openssl.store(version != nullptr && version->ssl_version != nullptr &&
                                std::string_view(version->ssl_version).starts_with("OpenSSL/"),
                            std::memory_order_release);
  });
}

void prepare_trusted_roots() noexcept {
  RootSet* roots = nullptr;
  try {
    const ExitGateHold hold;  // the sets of roots are looked up under a lock of ours
    roots = &roots_for_new_handle();
  } catch (const std::bad_alloc&) {
    return;  // the connection fails instead
  }
  static_cast<void>(prepare_root_certificates(*roots));
}

CURLcode configure_tls(CURL* handle) {
  if (!curl_uses_openssl.load(std::memory_order_acquire)) return CURLE_NOT_BUILT_IN;
  const ExitGateHold hold;  // the sets of roots are looked up under a lock of ours
  RootSet* roots = nullptr;
  try {
    roots = &roots_for_new_handle();
  } catch (const std::bad_alloc&) {
    return CURLE_OUT_OF_MEMORY;
  }
  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  // The same for the server and for an https proxy: libcurl calls the context callback for
  // every TLS connection of the handle. No CA file and no CA directory: libcurl would read
  // its compiled-in ones for every connection, for nothing, since peers are checked against
  // the roots alone.
  set(CURLOPT_SSL_CTX_FUNCTION, static_cast<curl_ssl_ctx_callback>(&use_root_certificates));
  set(CURLOPT_SSL_CTX_DATA, static_cast<void*>(roots));
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_OPTIONS, 0L);  // no native CA store, no revocation-check relaxations
  set(CURLOPT_PROXY_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  set(CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  set(CURLOPT_PROXY_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_PROXY_SSL_OPTIONS, 0L);
#if LIBCURL_VERSION_NUM >= 0x075700
  // A transfer cancelled or timed out during its name lookup leaves libcurl's resolver thread
  // to finish alone: otherwise removing or freeing the handle waits for the lookup, inside
  // the exit gate. A libcurl older than 7.87 at run time refuses the option: such a transfer
  // then ends later, so the refusal is not one that fails the setup.
  static_cast<void>(curl_easy_setopt(handle, CURLOPT_QUICK_EXIT, 1L));
#endif
  return code;
}

}  // namespace nuv::tls
