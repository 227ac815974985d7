#pragma once

// The client library's processor: the sole owner of one NuvProcessor handle
// and its initialised flag. Used by one thread at a time; its context is a
// separate object for the other threads.

#include <cstddef>
#include <optional>

#include "client/audio_config.h"
#include "client/model.h"
#include "client/otel_settings.h"
#include "client/processor_context.h"
#include "nuv.h"

namespace nuv::client {

class Processor {
 public:
  // Records wrapper identifier 2 (the first identifier of the process wins),
  // then creates a processor from `model`, which is only borrowed: the
  // processor keeps its own share of the loaded model. A session identifier
  // holding a NUL is SdkError Internal before anything is created; a model of
  // another kind is ModelTypeUnsupported. Allocates; not for audio threads.
  static Processor create(const Model& model, const std::optional<OtelSettings>& otel = std::nullopt);

  // Takes ownership of a non-null handle, not yet initialised.
  explicit Processor(NuvProcessor* handle) noexcept : handle_(handle) {}
  Processor(Processor&& other) noexcept;
  Processor& operator=(Processor&& other) noexcept;
  Processor(const Processor&) = delete;
  Processor& operator=(const Processor&) = delete;
  // Releases the handle with nuv_processor_destroy (which ends the telemetry
  // session and may wait for the last session's final export).
  ~Processor();

  // Configures rate, block size and variable block size. Success sets the
  // initialised flag for good; a failure (AudioConfigUnsupported) leaves it as
  // it was, and the library then counts the processor as not initialised.
  void initialize(const AudioConfig& config);
  // Enhances `count` samples in place. Before a successful initialise this is
  // NotInitialized without reaching the library (the samples are untouched);
  // a block that breaks the block-size rule is AudioConfigMismatch. `samples`
  // is never null, also for 0 samples. Allocates nothing on success.
  void process(float* samples, size_t count);
  // A new context over this processor's parameters. Failure is an InternalFault.
  ProcessorContext get_context() const;
  // Ends the telemetry session; processing goes on. The flag is untouched.
  void terminate_session();

  bool initialized() const noexcept { return initialized_; }
  NuvProcessor* handle() const noexcept { return handle_; }

 private:
  NuvProcessor* handle_;
  bool initialized_ = false;
};

}  // namespace nuv::client
