#pragma once

// The client library's model: the sole owner of one NuvModel handle. Processors,
// detectors and analyzers are made from its handle(); they borrow it, and the
// library interface gives each of them its own share of the loaded model, so a
// Model may be dropped before them.

#include <cstdint>
#include <string>
#include <string_view>

#include "client/downloader/cancel.h"
#include "nuv.h"

namespace nuv::client {

// Asked during a download, on its thread, about every 100 ms; true stops it
// (downloader/cancel.h).
using DownloadCancelCheck = downloader::CancelCheck;
using downloader::DownloadCancelled;

class Model {
 public:
  // Opens and decodes a .nuvmodel file. `path` is bytes as the caller's file
  // system names them; bytes that are not UTF-8 are replaced by U+FFFD (the
  // library interface takes UTF-8 only). A path holding a NUL byte fails with
  // FilePathInvalid without reaching the library interface; otherwise the
  // loading status maps as usual (FilePathInvalid, FileSystem, ModelInvalid,
  // ModelVersionUnsupported, ModelDataUnaligned). Allocates; not for audio threads.
  static Model from_file(std::string_view path);

  Model(Model&& other) noexcept;
  Model& operator=(Model&& other) noexcept;
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  // Releases the handle with nuv_model_destroy.
  ~Model();

  // The model identifier, borrowed from the handle (valid while this Model
  // lives); "unknown" when the library gives none or it is not UTF-8.
  std::string_view id() const noexcept;
  // The model's native sample rate in Hz. Any failure is an InternalFault.
  uint32_t optimal_sample_rate() const;
  // Samples of one model hop at `sample_rate`, rounded down (the rate is not
  // range-checked here). Any failure is an InternalFault.
  uint64_t optimal_block_size(uint32_t sample_rate) const;

  // The handle that creation operations borrow; never null on a live Model
  // (null only after being moved from).
  NuvModel* handle() const noexcept { return handle_; }

  // Downloads the model `model_id` in the model-format version this library
  // reads into `download_dir` (path bytes) and returns the placed file's path
  // (see downloader/download_model.h). Every failure is SdkError::ModelDownload
  // carrying the downloader's text. Blocks on the network and the disk.
  //
  // A `cancel` check that answers true aborts the transfer under way, removes
  // its temporary file and throws DownloadCancelled (not an SdkError).
  static std::string download(std::string_view model_id, std::string_view download_dir,
                              const DownloadCancelCheck& cancel = {});

 private:
  explicit Model(NuvModel* handle) noexcept : handle_(handle) {}
  NuvModel* handle_;
};

}  // namespace nuv::client
