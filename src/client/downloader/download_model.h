#pragma once

// Fetches a model file by identifier from the artifact server, checks its
// SHA-256 against the manifest and places it atomically in a directory.
//
// Runs on the calling thread and blocks on the network and the disk, with no
// time-out. Safe on several threads and in several processes at once, for the
// same model and directory: each writer has its own temporary file, and the
// checks around the rename settle races (a verified file already in place wins).

#include <cstdint>
#include <string>
#include <string_view>

#include "client/downloader/cancel.h"

namespace nuv::client::downloader {

// Returns the full path of the placed file: `download_dir` joined with the
// entry's `filename`. An existing file with the manifest's checksum is kept
// without fetching the model (the manifest is fetched on every call); one with
// another checksum is replaced only by a verified download.
//
// `model_id` is a manifest key; `download_dir` is path bytes, relative to the
// current directory unless absolute (created with its parents when missing;
// empty means the current directory). Throws DownloadError.
//
// `cancel`, when not empty, is asked during both transfers (CancelCheck); when
// it answers true the transfer is aborted, its temporary file removed, and
// DownloadCancelled thrown. Nothing else changes: there is still no time-out.
std::string download_model(std::string_view model_id, uint32_t compatible_version, std::string_view download_dir,
                           const CancelCheck& cancel = {});

// The temporary name of a download to `final_path`: "{name}.{pid}.{n}.download"
// in the same directory, with the last component as UTF-8 (invalid sequences
// replaced by U+FFFD) and n from a process-wide counter, one value per call.
std::string temp_download_path(std::string_view final_path);

}  // namespace nuv::client::downloader
