#include "telemetry/tls/https_tls.h"

#include <gtest/gtest.h>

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
  const std::string_view pem = builtin_roots_pem();
  // The Mozilla set has well over a hundred roots; every entry is one certificate.
  EXPECT_GT(kBuiltinRootCount, 100u);
  EXPECT_EQ(count_of(pem, "-----BEGIN CERTIFICATE-----"), kBuiltinRootCount);
  EXPECT_EQ(count_of(pem, "-----END CERTIFICATE-----"), kBuiltinRootCount);
}

TEST(HttpsTls, ConfiguresAnEasyHandle) {
  ensure_curl_initialised();
  CURL* handle = curl_easy_init();
  ASSERT_NE(handle, nullptr);
  EXPECT_EQ(configure_tls(handle), CURLE_OK);
  curl_easy_cleanup(handle);
}

}  // namespace
}  // namespace nuv::tls
