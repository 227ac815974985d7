#pragma once

// The client library's detector: the sole owner of one NuvVad handle and its
// initialised flag. Used by one thread at a time; its context is a separate
// object for the other threads.

#include <cstddef>
#include <optional>

#include "client/audio_config.h"
#include "client/model.h"
#include "client/otel_settings.h"
#include "client/vad_context.h"
#include "nuv.h"

namespace nuv::client {

class Vad {
 public:
  // As Processor::create, for a voice-activity model (any other kind is
  // ModelTypeUnsupported).
  static Vad create(const Model& model, const std::optional<OtelSettings>& otel = std::nullopt);

  // Takes ownership of a non-null handle, not yet initialised.
  explicit Vad(NuvVad* handle) noexcept : handle_(handle) {}
  Vad(Vad&& other) noexcept;
  Vad& operator=(Vad&& other) noexcept;
  Vad(const Vad&) = delete;
  Vad& operator=(const Vad&) = delete;
  // Releases the handle with nuv_vad_destroy.
  ~Vad();

  // As Processor::initialize.
  void initialize(const AudioConfig& config);
  // Runs `count` samples through the detector; they are only read. Before a
  // successful initialise: NotInitialized without reaching the library; a
  // block that breaks the block-size rule: AudioConfigMismatch. `samples` is
  // never null, also for 0 samples. Allocates nothing on success.
  void process(const float* samples, size_t count);
  // A new context over this detector's parameters and decisions. Failure is an InternalFault.
  VadContext get_context() const;
  // Ends the telemetry session; detection goes on.
  void terminate_session();

  bool initialized() const noexcept { return initialized_; }
  NuvVad* handle() const noexcept { return handle_; }

 private:
  NuvVad* handle_;
  bool initialized_ = false;
};

}  // namespace nuv::client
