#pragma once

// The client library's error layer: every non-zero status of the library
// interface becomes either an SdkError (a caller-visible failure that leaves the
// object usable) or an InternalFault (a condition only a defect can cause).

#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

#include "nuv.h"

namespace nuv::client {

// In declared order; the Python module maps each kind to its exception class.
enum class SdkErrorKind : uint8_t {
  ParameterOutOfRange,
  NotInitialized,
  AudioConfigUnsupported,
  AudioConfigMismatch,
  Internal,
  ModelInvalid,
  ModelVersionUnsupported,
  ModelTypeUnsupported,
  FilePathInvalid,
  FileSystem,
  ModelDataUnaligned,
  ModelDownload,  // carries the downloader's text
  Unknown,        // carries the status, read as signed 32-bit
};

// The fixed display text of a kind without data. For ModelDownload and Unknown
// it is the prefix of the message ("Model download error: ", "Unknown error code: ").
std::string_view display_text(SdkErrorKind kind) noexcept;

class SdkError : public std::exception {
 public:
  // A kind that carries no data (every kind but ModelDownload and Unknown).
  explicit SdkError(SdkErrorKind kind);
  static SdkError model_download(std::string text);
  static SdkError unknown(int32_t status);

  SdkErrorKind kind() const noexcept { return kind_; }
  // The downloader's text (ModelDownload only; empty otherwise).
  const std::string& download_text() const noexcept { return text_; }
  // The unlisted status (Unknown only; 0 otherwise).
  int32_t status() const noexcept { return status_; }
  // The display text: the fixed text, or the prefix with the carried value.
  const std::string& message() const noexcept { return message_; }
  const char* what() const noexcept override { return message_.c_str(); }

 private:
  SdkError(SdkErrorKind kind, std::string text, int32_t status);

  SdkErrorKind kind_;
  int32_t status_ = 0;
  std::string text_;
  std::string message_;
};

// A fatal internal fault: the operation stops with a fixed message. Never an
// SdkError; the Python module raises its internal-fault exception for it.
class InternalFault : public std::exception {
 public:
  explicit InternalFault(std::string message) : message_(std::move(message)) {}
  const char* what() const noexcept override { return message_.c_str(); }
  const std::string& message() const noexcept { return message_; }

 private:
  std::string message_;
};

[[noreturn]] void internal_fault(std::string message);

// Fixed fault messages.
inline constexpr char kNullPointerFault[] =
    "The library interface reported an unexpected null pointer. This is a defect of the client library.";
inline constexpr char kNullHandleFault[] = "C library returned success but null pointer";
inline constexpr char kNullCollectorFault[] = "C library returned success but null collector pointer";
inline constexpr char kNullAnalyzerFault[] = "C library returned success but null analyzer pointer";
inline constexpr char kMustSucceedFault[] = "assertion failed: handle_error(error_code).is_ok()";
inline constexpr char kAudioDelayFault[] =
    "`nuv_processor_context_get_audio_delay` failed. This is a bug, please open an issue on GitHub for further "
    "investigation.";
inline constexpr char kPredictionDelayFault[] =
    "`nuv_vad_context_get_prediction_delay` failed. This is a bug, please open an issue on GitHub for further "
    "investigation.";
inline constexpr char kOptimalSampleRateFault[] =
    "`nuv_model_get_optimal_sample_rate` failed. This is a bug, please open an issue on GitHub for further "
    "investigation.";
inline constexpr char kOptimalBlockSizeFault[] =
    "`nuv_model_get_optimal_block_size` failed. This is a bug, please open an issue on GitHub for further "
    "investigation.";

// Maps a non-zero status: 1 is an InternalFault (thrown), 2, 3, 4, 5, 7 and 100
// to 105 their kinds, anything else Unknown carrying it. Callers test for 0 first.
SdkError error_for_status(NuvErrorCode status);

// Throws the error of a non-zero status (handle_error of the client library).
[[noreturn]] void handle_error(NuvErrorCode status);

// The usual call pattern: success passes, anything else is thrown.
inline void check(NuvErrorCode status) {
  if (status != NUV_OK) handle_error(status);
}

// For queries that cannot fail on a valid handle: any non-zero status is a fault.
inline void check_must_succeed(NuvErrorCode status, const char* fault_message) {
  if (status != NUV_OK) internal_fault(fault_message);
}

}  // namespace nuv::client
