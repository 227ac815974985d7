/*
 * Owns one model handle. from_file converts the path to UTF-8, rejects inner NULs and loads the
 * model; moves hand the handle over and leave the source null. The queries forward to the library,
 * and download turns downloader errors into SdkError.
 */
#include "client/model.h"

#include <string>
#include <utility>

#include "client/downloader/download_error.h"
#include "client/downloader/download_model.h"
#include "client/error.h"
#include "client/utf8_text.h"

namespace nuv::client {

Model Model::from_file(std::string_view path) {
  // Replacement characters from the lossy conversion contain no NUL, so any NUL found below came
  // from the caller's bytes.
  const std::string text = utf8_lossy(path);
  // The library takes a NUL-terminated path: an inner NUL would name another file.
  if (text.find('\0') != std::string::npos) throw SdkError(SdkErrorKind::FilePathInvalid);
  NuvModel* handle = nullptr;
  check(nuv_model_create_from_file(&handle, text.c_str()));
  // A success status with no handle is a library defect, not a caller error.
  if (handle == nullptr) internal_fault(kNullHandleFault);
  return Model(handle);
}

Model::Model(Model&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

Model& Model::operator=(Model&& other) noexcept {
  // Without this guard, a self-move would destroy the handle and then keep it.
  if (this != &other) {
    nuv_model_destroy(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Model::~Model() { nuv_model_destroy(handle_); }

std::string_view Model::id() const noexcept {
  static constexpr std::string_view kUnknown = "unknown";
  const char* id = nuv_model_get_id(handle_);
  if (id == nullptr) return kUnknown;
  const std::string_view text(id);
  // Validity is checked on every call; nothing is cached between calls.
  return is_utf8(text) ? text : kUnknown;
}

uint32_t Model::optimal_sample_rate() const {
  uint32_t rate = 0;
  check_must_succeed(nuv_model_get_optimal_sample_rate(handle_, &rate), kOptimalSampleRateFault);
  return rate;
}

uint64_t Model::optimal_block_size(uint32_t sample_rate) const {
  size_t size = 0;
  check_must_succeed(nuv_model_get_optimal_block_size(handle_, sample_rate, &size), kOptimalBlockSizeFault);
  return size;
}

std::string Model::download(std::string_view model_id, std::string_view download_dir,
                            const DownloadCancelCheck& cancel) {
  try {
    // Only DownloadError is translated; DownloadCancelled and any other exception pass through
    // unchanged.
    return downloader::download_model(model_id, nuv_get_compatible_model_version(), download_dir, cancel);
  } catch (const downloader::DownloadError& error) {
    throw SdkError::model_download(error.text());
  }
}

}  // namespace nuv::client
