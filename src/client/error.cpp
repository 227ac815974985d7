/*
 * Maps the C library's status codes to SdkError values with fixed user-facing messages, and throws
 * them. A null-pointer status is thrown as InternalFault instead of an SdkError, and any status
 * not listed becomes an Unknown error carrying the raw code. Download failures and unknown codes
 * extend their fixed message with extra text.
 */
#include "client/error.h"

#include <utility>

namespace nuv::client {

// The two texts ending in ": " are completed by the SdkError constructor.
std::string_view display_text(SdkErrorKind kind) noexcept {
  switch (kind) {
    case SdkErrorKind::ParameterOutOfRange:
      return "Parameter value is outside the acceptable range. Check documentation for valid values.";
    case SdkErrorKind::NotInitialized:
      return "Handle must be initialized before calling this operation.";
    case SdkErrorKind::AudioConfigUnsupported:
      return "Audio configuration (sample_rate, block_size) is not supported by the model";
    case SdkErrorKind::AudioConfigMismatch:
      return "Audio block configuration differs from the one provided during initialization";
    case SdkErrorKind::Internal:
      return "Internal error occurred. Contact support.";
    case SdkErrorKind::ModelInvalid:
      return "The model file is invalid or corrupted. Verify the file is correct.";
    case SdkErrorKind::ModelVersionUnsupported:
      return "The model file version is not compatible with this SDK version.";
    case SdkErrorKind::ModelTypeUnsupported:
      return "The model type is not supported by the requested API.";
    case SdkErrorKind::FilePathInvalid:
      return "The file path is invalid.";
    case SdkErrorKind::FileSystem:
      return "The model file cannot be opened due to a filesystem error. Verify that the file exists.";
    case SdkErrorKind::ModelDataUnaligned:
      return "The model data is not aligned to 64 bytes.";
    case SdkErrorKind::ModelDownload:
      return "Model download error: ";
    case SdkErrorKind::Unknown:
      return "Unknown error code: ";
  }
  // Reached only for a value outside the enumerators, which gets the unknown-code text.
  return "Unknown error code: ";
}

// No extra text and status 0, so the message is the kind's text alone.
SdkError::SdkError(SdkErrorKind kind) : SdkError(kind, std::string(), 0) {}

SdkError::SdkError(SdkErrorKind kind, std::string text, int32_t status)
    : kind_(kind), status_(status), text_(std::move(text)), message_(display_text(kind)) {
  // Only ModelDownload and Unknown extend the message, the first with the caller's text, the
  // second with the status; e.g. Unknown with status -1 reads "Unknown error code: 4294967295".
  if (kind_ == SdkErrorKind::ModelDownload) {
    message_ += text_;
  } else if (kind_ == SdkErrorKind::Unknown) {
    // Written as the unsigned status, as the library returned it.
    message_ += std::to_string(static_cast<uint32_t>(status_));
  }
}

SdkError SdkError::model_download(std::string text) { return {SdkErrorKind::ModelDownload, std::move(text), 0}; }

SdkError SdkError::unknown(int32_t status) { return {SdkErrorKind::Unknown, std::string(), status}; }

void internal_fault(std::string message) { throw InternalFault(std::move(message)); }

SdkError error_for_status(NuvErrorCode status) {
  switch (status) {
    case NUV_ERROR_NULL_POINTER:
      // internal_fault always throws, so this case never falls through to the next one.
      internal_fault(kNullPointerFault);
    case NUV_ERROR_PARAMETER_OUT_OF_RANGE:
      return SdkError(SdkErrorKind::ParameterOutOfRange);
    case NUV_ERROR_NOT_INITIALIZED:
      return SdkError(SdkErrorKind::NotInitialized);
    case NUV_ERROR_AUDIO_CONFIG_UNSUPPORTED:
      return SdkError(SdkErrorKind::AudioConfigUnsupported);
    case NUV_ERROR_AUDIO_CONFIG_MISMATCH:
      return SdkError(SdkErrorKind::AudioConfigMismatch);
    case NUV_ERROR_INTERNAL:
      return SdkError(SdkErrorKind::Internal);
    case NUV_ERROR_MODEL_INVALID:
      return SdkError(SdkErrorKind::ModelInvalid);
    case NUV_ERROR_MODEL_VERSION_UNSUPPORTED:
      return SdkError(SdkErrorKind::ModelVersionUnsupported);
    case NUV_ERROR_FILE_PATH_INVALID:
      return SdkError(SdkErrorKind::FilePathInvalid);
    case NUV_ERROR_FILE_SYSTEM:
      return SdkError(SdkErrorKind::FileSystem);
    case NUV_ERROR_MODEL_DATA_UNALIGNED:
      return SdkError(SdkErrorKind::ModelDataUnaligned);
    case NUV_ERROR_MODEL_TYPE_UNSUPPORTED:
      return SdkError(SdkErrorKind::ModelTypeUnsupported);
    default:
      // Any code not listed keeps its raw value in an Unknown error.
      return SdkError::unknown(static_cast<int32_t>(status));
  }
}

// Throws for every status it is given, since error_for_status returns an error for each value.
void handle_error(NuvErrorCode status) { throw error_for_status(status); }

}  // namespace nuv::client
