/*
 * Builds each download error kind with its display text: a fixed prefix followed by the caller's
 * description, model identifier or version.
 */
#include "client/downloader/download_error.h"

#include <system_error>

namespace nuv::client::downloader {

DownloadError DownloadError::io(const std::string& description) {
  return {DownloadErrorKind::Io, "I/O error: " + description};
}

DownloadError DownloadError::io_errno(int error_number) {
  // Describes errno through the generic category's message followed by "(os error N)", all under
  // the "I/O error: " prefix that io() adds.
  return io(std::generic_category().message(error_number) + " (os error " + std::to_string(error_number) + ")");
}

DownloadError DownloadError::manifest_download(const std::string& description) {
  return {DownloadErrorKind::ManifestDownload, "Failed to download manifest: " + description};
}

DownloadError DownloadError::manifest_parse(const std::string& description) {
  return {DownloadErrorKind::ManifestParse, "Failed to parse manifest: " + description};
}

DownloadError DownloadError::model_not_found(const std::string& model_id) {
  // The identifier goes between backquotes unchanged, also when download_model refuses it for
  // holding a NUL.
  return {DownloadErrorKind::ModelNotFound, "Model `" + model_id + "` not found in manifest"};
}

DownloadError DownloadError::missing_compatible_version(const std::string& model_id, uint32_t version) {
  // The version renders as "v" plus its decimal number (3 becomes "v3"), the same form
  // download_model looks up among a model's versions.
  return {DownloadErrorKind::MissingCompatibleVersion,
          "Model `" + model_id + "` missing compatible version v" + std::to_string(version)};
}

DownloadError DownloadError::model_file_download(const std::string& description) {
  return {DownloadErrorKind::ModelFileDownload, "Failed to download model file: " + description};
}

// Takes no detail, so every mismatch reads the same.
DownloadError DownloadError::checksum_mismatch() {
  return {DownloadErrorKind::ChecksumMismatch, "Checksum mismatch for downloaded model"};
}

}  // namespace nuv::client::downloader
