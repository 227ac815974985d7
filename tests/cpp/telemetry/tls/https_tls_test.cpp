#include "telemetry/tls/https_tls.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cstdlib>
#include <string>

#include "telemetry/tls/builtin_roots.h"

namespace nuv::tls {
namespace {

size_t count_of(std::string_view text, std::string_view what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string_view::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST(HttpsTls, BuiltinRootsAreTheWholeMozillaSetAsPem) {
  // The Mozilla set has well over a hundred roots; every entry is one certificate.
  EXPECT_GT(kBuiltinRootCount, 100u);
  for (size_t i = 0; i < kBuiltinRootCount; ++i) {
    const std::string_view pem = kBuiltinRoots[i];
    EXPECT_EQ(count_of(pem, "-----BEGIN CERTIFICATE-----"), 1u) << i;
    EXPECT_EQ(count_of(pem, "-----END CERTIFICATE-----"), 1u) << i;
  }
}

TEST(HttpsTls, ConfiguresAnEasyHandle) {
  ensure_curl_initialised();
  CURL* handle = curl_easy_init();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(configure_tls(handle), CURLE_OK);
  curl_easy_cleanup(handle);
}

// What a TLS thread of ours does in a handshake: parse a root certificate and decode its
// public key.
bool certificate_and_key_decode() {
  BIO* bio = BIO_new_mem_buf(kBuiltinRoots[0], -1);
  if (bio == nullptr) return false;
  X509* certificate = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  if (certificate == nullptr) return false;
  EVP_PKEY* key = X509_get_pubkey(certificate);
  const bool ok = key != nullptr;
  EVP_PKEY_free(key);
  X509_free(certificate);
  return ok;
}

// Our TLS threads are never stopped before the process ends, so OpenSSL must still work
// after every exit handler of the process has run. Exit handlers run in the reverse order
// of their registration: one registered before the first TLS set-up runs after whatever
// that set-up registered. The child is a fresh process, where nothing initialised OpenSSL
// before the library was loaded.
TEST(HttpsTlsDeathTest, OpenSslOutlivesTheExitHandlers) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(+[] { std::_Exit(certificate_and_key_decode() ? 0 : 2); });
        ensure_curl_initialised();
        CURL* handle = curl_easy_init();
        if (handle == nullptr || configure_tls(handle) != CURLE_OK) std::_Exit(3);
        if (!certificate_and_key_decode()) std::_Exit(4);
        std::exit(1);  // the handler above decides the status
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace nuv::tls
