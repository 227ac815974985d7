#include "telemetry/tls/https_tls.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>

#include "telemetry/tls/builtin_roots.h"
#include "telemetry/tls/tls_exit_gate.h"

namespace nuv::tls {
namespace {

// Made once and never destroyed: the telemetry thread and a download on a blocking thread
// may still be setting up a request while the process runs its exit-time destructors.
const std::string& builtin_bundle() {
  static const std::string& bundle = *new std::string([] {
    std::string pem;
    for (size_t i = 0; i < kBuiltinRootCount; ++i) {
      pem += kBuiltinRoots[i];
      if (!pem.empty() && pem.back() != '\n') pem += '\n';
    }
    return pem;
  }());
  return bundle;
}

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

#if defined(NUV_TEST_HOOKS)
std::string test_extra_roots() {
  const char* path = std::getenv("NUV_TEST_EXTRA_ROOTS");
  if (path == nullptr || *path == '\0') return {};
  std::ifstream file(path, std::ios::binary);
  std::string pem((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (!pem.empty() && pem.back() != '\n') pem += '\n';
  return pem;
}
#endif

}  // namespace

void ensure_curl_initialised() {
  static std::once_flag once;
  std::call_once(once, [] {
    const ExitGateHold hold;
    initialise_openssl_without_exit_cleanup();
    curl_global_init(CURL_GLOBAL_DEFAULT);  // never cleaned up, see above
  });
}

std::string_view builtin_roots_pem() { return builtin_bundle(); }

CURLcode configure_tls(CURL* handle) {
  std::string test_roots;
#if defined(NUV_TEST_HOOKS)
  test_roots = test_extra_roots();
#endif
  std::string joined;
  const std::string& roots = test_roots.empty() ? builtin_bundle() : (joined = builtin_bundle() + test_roots);
  curl_blob blob{const_cast<char*>(roots.data()), roots.size(), CURL_BLOB_COPY};

  CURLcode code = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (code == CURLE_OK) code = curl_easy_setopt(handle, option, value);
  };
  // The same for the server and for an https proxy. The blob replaces the CA
  // file, but a compiled-in CA directory would still be read.
  set(CURLOPT_CAINFO_BLOB, &blob);
  set(CURLOPT_CAINFO, static_cast<const char*>(nullptr));
  set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
  set(CURLOPT_SSL_VERIFYPEER, 1L);
  set(CURLOPT_SSL_VERIFYHOST, 2L);
  set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  set(CURLOPT_SSL_OPTIONS, 0L);  // no native CA store, no revocation-check relaxations
  set(CURLOPT_PROXY_CAINFO_BLOB, &blob);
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
