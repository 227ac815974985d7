/*
 * Checks that OtelRecord turns OtelSettings into the record returned by get(), with enable as an
 * integer, a copied session identifier or a null pointer, and the export interval.
 */
#include "client/otel_record.h"

#include <gtest/gtest.h>

#include <string>

#include "client/error.h"

namespace nuv::client {
namespace {

TEST(OtelRecord, CarriesTheSettingsWithACopyOfTheSessionIdentifier) {
  OtelSettings settings{true, std::string("session-7"), 2500};
  const OtelRecord record(settings);
  settings.session_id = "changed";  // the record holds its own copy
  EXPECT_EQ(record.get()->enable, 1);
  EXPECT_STREQ(record.get()->session_id, "session-7");
  EXPECT_EQ(record.get()->export_interval_ms, 2500u);
}

TEST(OtelRecord, WithoutSessionIdentifierPassesANullPointer) {
  const OtelRecord record(OtelSettings{false, std::nullopt, 0});
  EXPECT_EQ(record.get()->enable, 0);
  EXPECT_EQ(record.get()->session_id, nullptr);
  EXPECT_EQ(record.get()->export_interval_ms, 0u);
  // record_or_null gives nullptr when there are no settings at all.
  EXPECT_EQ(record_or_null(std::nullopt), nullptr);
}

TEST(OtelRecord, ASessionIdentifierWithANulIsAnInternalError) {
  try {
    // The length 7 keeps the NUL in the string, which a C string in the record could not carry
    // whole.
    OtelRecord record(OtelSettings{true, std::string("abc\0def", 7), 0});
    FAIL() << "accepted";
  } catch (const SdkError& error) {
    EXPECT_EQ(error.kind(), SdkErrorKind::Internal);
    EXPECT_EQ(error.message(), "Internal error occurred. Contact support.");
  }
}

}  // namespace
}  // namespace nuv::client
