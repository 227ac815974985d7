/*
 * Checks how a library status becomes an error: error_for_status builds an SdkError with a kind
 * and display text, and handle_error throws it. check and check_must_succeed pass NUV_OK and throw
 * for everything else. Statuses outside the listed table become Unknown, and the null pointer
 * status becomes an InternalFault, not an SdkError.
 */
#include "client/error.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace nuv::client {
namespace {

struct StatusCase {
  NuvErrorCode status;
  SdkErrorKind kind;
  const char* message;
};

// Statuses 6 and 106 lie between or just past the listed ones and are checked as Unknown below.
TEST(ClientError, EveryListedStatusMapsToItsKindAndDisplayText) {
  const StatusCase cases[] = {
      {2, SdkErrorKind::ParameterOutOfRange,
       "Parameter value is outside the acceptable range. Check documentation for valid values."},
      {3, SdkErrorKind::NotInitialized, "Handle must be initialized before calling this operation."},
      {4, SdkErrorKind::AudioConfigUnsupported,
       "Audio configuration (sample_rate, block_size) is not supported by the model"},
      {5, SdkErrorKind::AudioConfigMismatch,
       "Audio block configuration differs from the one provided during initialization"},
      {7, SdkErrorKind::Internal, "Internal error occurred. Contact support."},
      {100, SdkErrorKind::ModelInvalid, "The model file is invalid or corrupted. Verify the file is correct."},
      {101, SdkErrorKind::ModelVersionUnsupported, "The model file version is not compatible with this SDK version."},
      {102, SdkErrorKind::FilePathInvalid, "The file path is invalid."},
      {103, SdkErrorKind::FileSystem,
       "The model file cannot be opened due to a filesystem error. Verify that the file exists."},
      {104, SdkErrorKind::ModelDataUnaligned, "The model data is not aligned to 64 bytes."},
      {105, SdkErrorKind::ModelTypeUnsupported, "The model type is not supported by the requested API."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const SdkError e = error_for_status(c.status);
    EXPECT_EQ(e.kind(), c.kind);
    EXPECT_EQ(e.message(), c.message);
    EXPECT_STREQ(e.what(), c.message);
    // handle_error must throw an SdkError of the same kind; returning at all is a failure.
    try {
      handle_error(c.status);
      ADD_FAILURE() << "handle_error returned";
    } catch (const SdkError& thrown) {
      EXPECT_EQ(thrown.kind(), c.kind);
    }
  }
}

TEST(ClientError, UnlistedStatusesAreUnknownCarryingTheStatus) {
  // These are neighbours of the listed statuses, and 2147483647, the largest value that still fits
  // in int32_t.
  for (NuvErrorCode status : {6u, 8u, 42u, 99u, 106u, 2147483647u}) {
    SCOPED_TRACE(status);
    const SdkError e = error_for_status(status);
    EXPECT_EQ(e.kind(), SdkErrorKind::Unknown);
    EXPECT_EQ(e.status(), static_cast<int32_t>(status));
    EXPECT_EQ(e.message(), "Unknown error code: " + std::to_string(status));
  }
}

// 2147483648 does not fit int32_t and is carried as INT32_MIN, while the message keeps the
// unsigned digits.
TEST(ClientError, StatusAboveSignedRangePrintsUnsignedButCarriesSigned) {
  const SdkError e = error_for_status(2147483648u);
  EXPECT_EQ(e.status(), INT32_MIN);
  EXPECT_EQ(e.message(), "Unknown error code: 2147483648");
}

TEST(ClientError, NullPointerStatusIsAnInternalFaultNotAnSdkError) {
  // The SdkError handler comes first, so the test also fails if InternalFault derives from
  // SdkError.
  try {
    (void)error_for_status(NUV_ERROR_NULL_POINTER);
    ADD_FAILURE() << "no fault";
  } catch (const SdkError&) {
    ADD_FAILURE() << "status 1 became an SdkError";
  } catch (const InternalFault& fault) {
    EXPECT_EQ(fault.message(), kNullPointerFault);
  }
  EXPECT_THROW(handle_error(NUV_ERROR_NULL_POINTER), InternalFault);
}

TEST(ClientError, DownloadErrorCarriesTheDownloaderText) {
  // message() adds the prefix "Model download error: ", while download_text() keeps the
  // downloader's text unchanged.
  const SdkError e = SdkError::model_download("Checksum mismatch for downloaded model");
  EXPECT_EQ(e.kind(), SdkErrorKind::ModelDownload);
  EXPECT_EQ(e.download_text(), "Checksum mismatch for downloaded model");
  EXPECT_EQ(e.message(), "Model download error: Checksum mismatch for downloaded model");
}

TEST(ClientError, CheckPassesSuccessAndThrowsTheRest) {
  EXPECT_NO_THROW(check(NUV_OK));
  EXPECT_THROW(check(NUV_ERROR_MODEL_INVALID), SdkError);
  EXPECT_NO_THROW(check_must_succeed(NUV_OK, kAudioDelayFault));
  // check_must_succeed turns any failure into an InternalFault carrying the given fault text, not
  // the status's own kind or message.
  try {
    check_must_succeed(NUV_ERROR_PARAMETER_OUT_OF_RANGE, kAudioDelayFault);
    ADD_FAILURE() << "no fault";
  } catch (const InternalFault& fault) {
    EXPECT_EQ(fault.message(), kAudioDelayFault);
  }
}

}  // namespace
}  // namespace nuv::client
