/*
 * Checks that identifier 12 leaves the telemetry wrapper kind at 0, and that once 3 is accepted, a
 * later 2 does not replace it.
 */
#include <gtest/gtest.h>

#include "nuv.h"
#include "telemetry/session/wrapper_kind.h"

namespace {

TEST(WrapperEntries, TheFirstAcceptedIdentifierStays) {
  nuv_set_sdk_wrapper_id(12);
  EXPECT_EQ(nuv::telemetry::telemetry_wrapper_kind(), 0u);
  nuv_set_sdk_wrapper_id(3);
  nuv_set_sdk_wrapper_id(2);
  EXPECT_EQ(nuv::telemetry::telemetry_wrapper_kind(), 3u);
}

}  // namespace
