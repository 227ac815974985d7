#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nuv::client::downloader {

inline constexpr size_t kChecksumReadChunk = 8192;

// Whether the SHA-256 of the file at `path` (symbolic links followed) equals
// `expected`: 64 hexadecimal digits, letters in either case; any other length
// never matches. Throws DownloadError::Io when the file cannot be opened or read,
// and when it is not a regular file (a FIFO, a device, a directory): that is
// found without blocking and without reading it.
bool verify_checksum(const std::string& path, std::string_view expected);

}  // namespace nuv::client::downloader
