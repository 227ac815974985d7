#pragma once

// The client library's collector: the sole owner of one NuvCollector handle and its
// initialised flag, the audio-thread half of an analyzer pair (made with its Analyzer by
// create_analyzer_pair). Used by one thread at a time.

#include <cstddef>

#include "client/audio_config.h"
#include "nuv.h"

namespace nuv::client {

class Collector {
 public:
  // Takes ownership of a non-null handle, not yet initialised.
  explicit Collector(NuvCollector* handle) noexcept : handle_(handle) {}
  Collector(Collector&& other) noexcept;
  Collector& operator=(Collector&& other) noexcept;
  Collector(const Collector&) = delete;
  Collector& operator=(const Collector&) = delete;
  // Releases the handle with nuv_collector_destroy; the analyzer keeps working.
  ~Collector();

  // Configures rate, block size and variable block size. Success sets the initialised flag
  // for good; a failure (AudioConfigUnsupported) leaves it as it was, and the library then
  // counts the collector as not initialised. Allocates; not for audio threads.
  void initialize(const AudioConfig& config);
  // Buffers `count` samples (only read). Before a successful initialise this is
  // NotInitialized without reaching the library; a block that breaks the block-size rule
  // is AudioConfigMismatch. `samples` is never null, also for 0 samples. Allocates, locks
  // and waits on nothing on success.
  void buffer(const float* samples, size_t count);

  bool initialized() const noexcept { return initialized_; }
  NuvCollector* handle() const noexcept { return handle_; }

 private:
  NuvCollector* handle_;
  bool initialized_ = false;
};

}  // namespace nuv::client
