/*
 * Checks that the SDK version is fixed text returned through the same pointer each time, and
 * checks the compatible model version.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "nuv.h"

TEST(Version, FixedTextAndSamePointerEveryCall) {
  const char* first = nuv_get_sdk_version();
  EXPECT_STREQ(first, "0.23.0");
  EXPECT_EQ(first, nuv_get_sdk_version());
  EXPECT_EQ(nuv_get_compatible_model_version(), 7u);
}
