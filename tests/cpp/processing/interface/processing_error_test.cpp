/*
 * Checks that status_for turns each ProcessingError kind into its numeric status, and that a value
 * outside the enum, such as 99, falls back to 7, the status of Internal.
 */
#include "processing/interface/processing_error.h"

#include <gtest/gtest.h>

namespace {

TEST(ProcessingError, OneTableTurnsEveryKindIntoItsStatus) {
  using nuv::ProcessingError;
  EXPECT_EQ(nuv::status_for(ProcessingError::ParameterOutOfRange), 2u);
  EXPECT_EQ(nuv::status_for(ProcessingError::NotInitialized), 3u);
  EXPECT_EQ(nuv::status_for(ProcessingError::AudioConfigUnsupported), 4u);
  EXPECT_EQ(nuv::status_for(ProcessingError::AudioConfigMismatch), 5u);
  EXPECT_EQ(nuv::status_for(ProcessingError::Internal), 7u);
  EXPECT_EQ(nuv::status_for(ProcessingError::ModelTypeUnsupported), 105u);
  EXPECT_EQ(nuv::status_for(static_cast<ProcessingError>(99)), 7u);
}

}  // namespace
