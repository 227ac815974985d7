#pragma once

// The artifact server's manifest: which file serves each model in each
// model-format version, and its SHA-256.

#include <cstddef>
#include <map>
#include <string>
#include <string_view>

namespace nuv::client::downloader {

// At most this many bytes of manifest are read.
inline constexpr size_t kManifestBodyLimit = size_t{10} * 1024 * 1024;

struct ManifestVersionEntry {
  std::string file;      // path of the model file below the base address
  std::string filename;  // name in the download directory
  std::string checksum;  // SHA-256, 64 hexadecimal digits in either case
};

struct ManifestModel {
  std::map<std::string, ManifestVersionEntry> versions;  // "v7" → entry
};

struct Manifest {
  std::map<std::string, ManifestModel> models;  // model identifier → model
};

// Decodes a manifest. Every field is required; keys it does not name are skipped
// at every level; in `models` and `versions` a repeated key keeps its last value,
// in the three records it is an error. Each record may also be an array of its
// fields in order (a shorter one is an error). Only white space may follow.
//
// Throws DownloadError::ManifestParse: the reader's or the rule's message with
// " at line {} column {}" (1-based line; column counts the bytes of the line read
// up to the error).
Manifest decode_manifest(std::string_view json);

}  // namespace nuv::client::downloader
