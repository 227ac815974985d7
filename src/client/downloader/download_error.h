#pragma once

// The model downloader's error: one of seven kinds with the text that callers
// see (the Python module hands it on as ModelDownloadError.details).

#include <cstdint>
#include <exception>
#include <string>

namespace nuv::client::downloader {

enum class DownloadErrorKind : uint8_t {
  Io,                        // "I/O error: {}"
  ManifestDownload,          // "Failed to download manifest: {}"
  ManifestParse,             // "Failed to parse manifest: {}"
  ModelNotFound,             // "Model `{}` not found in manifest"
  MissingCompatibleVersion,  // "Model `{}` missing compatible version v{}"
  ModelFileDownload,         // "Failed to download model file: {}"
  ChecksumMismatch,          // "Checksum mismatch for downloaded model"
};

class DownloadError : public std::exception {
 public:
  static DownloadError io(const std::string& description);
  static DownloadError io_errno(int error_number);  // the system's text for errno
  static DownloadError manifest_download(const std::string& description);
  static DownloadError manifest_parse(const std::string& description);
  static DownloadError model_not_found(const std::string& model_id);
  static DownloadError missing_compatible_version(const std::string& model_id, uint32_t version);
  static DownloadError model_file_download(const std::string& description);
  static DownloadError checksum_mismatch();

  DownloadErrorKind kind() const noexcept { return kind_; }
  // The display text.
  const std::string& text() const noexcept { return text_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  DownloadError(DownloadErrorKind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

  DownloadErrorKind kind_;
  std::string text_;
};

}  // namespace nuv::client::downloader
