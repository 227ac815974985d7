#include "client/downloader/download_model.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <system_error>

#include "client/downloader/artifact_server.h"
#include "client/downloader/checksum.h"
#include "client/downloader/download_error.h"
#include "client/downloader/https_get.h"
#include "client/downloader/manifest.h"
#include "client/downloader/unique_fd.h"
#include "client/utf8_text.h"

namespace nuv::client::downloader {
namespace {

// Tries at most this many temporary names before giving up on a directory where
// every next name is taken.
constexpr int kTempNameAttempts = 100;

std::atomic<size_t> temp_name_counter{0};

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

Manifest fetch_manifest(const std::string& base_url, const CancelCheck& cancel) {
  std::string body;
  const BodySink sink = [&](std::string_view piece) -> std::optional<std::string> {
    if (piece.size() > kManifestBodyLimit - body.size()) {
      return "manifest body is larger than " + std::to_string(kManifestBodyLimit) + " bytes";
    }
    body.append(piece);
    return std::nullopt;
  };
  const std::optional<std::string> failure = https_get(base_url, "manifest.json", sink, cancel);
  if (failure) throw DownloadError::manifest_download(*failure);
  if (!is_utf8(body)) throw DownloadError::manifest_download("manifest body is not valid UTF-8");
  return decode_manifest(body);
}

void check_plain_file_name(const std::string& filename) {
  // A NUL would cut the name short where the system reads it, so the temporary
  // and the final name could become one file.
  if (filename.empty() || filename == "." || filename == ".." || filename.find('/') != std::string::npos ||
      has_nul(filename)) {
    throw DownloadError::manifest_parse("`filename` \"" + filename + "\" is not a plain file name");
  }
}

void create_directory(std::string_view download_dir) {
  if (download_dir.empty()) return;
  std::error_code error;
  // Permission bits 0777 less the file-creation mask; an existing directory is fine.
  std::filesystem::create_directories(std::filesystem::path(std::string(download_dir)), error);
  if (error) throw DownloadError::io(error.message() + " (os error " + std::to_string(error.value()) + ")");
}

std::string join(std::string_view directory, const std::string& filename) {
  if (directory.empty()) return filename;
  std::string path(directory);
  if (path.back() != '/') path += '/';
  return path + filename;
}

bool exists(const std::string& path) {
  struct stat info;
  return ::stat(path.c_str(), &info) == 0;
}

void remove_quietly(const std::string& path) { ::unlink(path.c_str()); }

// A newly created temporary file: exclusive, never through a link someone
// placed at its name (that name is skipped for the next one).
struct TempFile {
  std::string path;
  UniqueFd fd;
};

TempFile create_temp_file(const std::string& final_path) {
  for (int attempt = 0; attempt < kTempNameAttempts; ++attempt) {
    std::string path = temp_download_path(final_path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd >= 0) return {std::move(path), UniqueFd(fd)};
    if (errno != EEXIST) throw DownloadError::io_errno(errno);
  }
  throw DownloadError::io_errno(EEXIST);
}

std::optional<std::string> write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::generic_category().message(errno);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return std::nullopt;
}

// Streams the model file into a new temporary file, created when the first
// byte of a successful response arrives (or after an empty one). Any failure,
// and a cancelled transfer, removes the file.
TempFile fetch_model_file(const std::string& base_url, const std::string& file, const std::string& final_path,
                          const CancelCheck& cancel) {
  std::optional<TempFile> temp;
  std::optional<DownloadError> io_failure;
  const auto open_temp = [&]() -> bool {
    try {
      temp = create_temp_file(final_path);
      return true;
    } catch (const DownloadError& error) {
      io_failure = error;
      return false;
    }
  };
  const BodySink sink = [&](std::string_view piece) -> std::optional<std::string> {
    if (!temp && !open_temp()) return io_failure->text();
    if (std::optional<std::string> written = write_all(temp->fd.get(), piece)) {
      io_failure = DownloadError::io(*written + " (writing " + temp->path + ")");
      return written;
    }
    return std::nullopt;
  };
  std::optional<std::string> failure;
  try {
    failure = https_get(base_url, file, sink, cancel);
  } catch (...) {  // cancelled, or out of memory
    if (temp) remove_quietly(temp->path);
    throw;
  }
  if (io_failure || failure) {
    if (temp) remove_quietly(temp->path);
    if (io_failure) throw *io_failure;
    throw DownloadError::model_file_download(*failure);
  }
  if (!temp && !open_temp()) throw *io_failure;
  if (temp->fd.close() != 0) {
    const int error = errno;
    remove_quietly(temp->path);
    throw DownloadError::io_errno(error);
  }
  return std::move(*temp);
}

// verify_checksum that removes the temporary file when it throws.
bool verify_or_remove(const std::string& path, std::string_view checksum, const std::string& temp_path) {
  try {
    return verify_checksum(path, checksum);
  } catch (const DownloadError&) {
    remove_quietly(temp_path);
    throw;
  }
}

}  // namespace

std::string temp_download_path(std::string_view final_path) {
  const size_t slash = final_path.rfind('/');
  const std::string_view directory =
      slash == std::string_view::npos ? std::string_view() : final_path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? final_path : final_path.substr(slash + 1);
  const size_t n = temp_name_counter.fetch_add(1);
  return std::string(directory) + utf8_lossy(name) + "." + std::to_string(::getpid()) + "." + std::to_string(n) +
         ".download";
}

std::string download_model(std::string_view model_id, uint32_t compatible_version, std::string_view download_dir,
                           const CancelCheck& cancel) {
  const std::string id(model_id);
  // Neither can name anything the system would find: refuse before any request.
  if (has_nul(download_dir)) throw DownloadError::io("the download directory holds a NUL character");
  if (has_nul(model_id)) throw DownloadError::model_not_found(id);

  const std::string base_url = artifact_base_url();
  const Manifest manifest = fetch_manifest(base_url, cancel);
  const auto model = manifest.models.find(id);
  if (model == manifest.models.end()) throw DownloadError::model_not_found(id);
  const auto entry_at = model->second.versions.find("v" + std::to_string(compatible_version));
  if (entry_at == model->second.versions.end()) {
    throw DownloadError::missing_compatible_version(id, compatible_version);
  }
  const ManifestVersionEntry& entry = entry_at->second;
  check_plain_file_name(entry.filename);

  create_directory(download_dir);
  std::string final_path = join(download_dir, entry.filename);
  if (exists(final_path) && verify_checksum(final_path, entry.checksum)) return final_path;

  TempFile temp = fetch_model_file(base_url, entry.file, final_path, cancel);
  // The file is read back from the disk: what is placed is what was checked.
  if (!verify_or_remove(temp.path, entry.checksum, temp.path)) {
    remove_quietly(temp.path);
    throw DownloadError::checksum_mismatch();
  }
  // Another writer may have placed a verified file meanwhile: keep that one.
  if (exists(final_path) && verify_or_remove(final_path, entry.checksum, temp.path)) {
    remove_quietly(temp.path);
    return final_path;
  }
  if (::rename(temp.path.c_str(), final_path.c_str()) == 0) return final_path;
  const int rename_error = errno;
  if (exists(final_path) && verify_or_remove(final_path, entry.checksum, temp.path)) {
    remove_quietly(temp.path);
    return final_path;
  }
  remove_quietly(temp.path);
  throw DownloadError::io_errno(rename_error);
}

}  // namespace nuv::client::downloader
