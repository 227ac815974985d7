#pragma once

// The client library's processor context: the sole owner of one
// NuvProcessorContext handle. It shares only the processor's parameter record,
// so it may outlive its processor and be used from any thread while the
// processor processes (every call is one lock-free load or store).

#include <cstddef>
#include <cstdint>

#include "nuv.h"

namespace nuv::client {

class ProcessorContext {
 public:
  // Takes ownership of a non-null handle.
  explicit ProcessorContext(NuvProcessorContext* handle) noexcept : handle_(handle) {}
  ProcessorContext(ProcessorContext&& other) noexcept;
  ProcessorContext& operator=(ProcessorContext&& other) noexcept;
  ProcessorContext(const ProcessorContext&) = delete;
  ProcessorContext& operator=(const ProcessorContext&) = delete;
  // Releases the handle with nuv_processor_context_destroy.
  ~ProcessorContext();

  // The parameter's value (identifiers of ProcessorParameter; any identifier
  // but EnhancementLevel reads bypass as 1.0 or 0.0).
  float parameter(uint32_t parameter) const;
  // Sets a parameter from the processor's next call on; a value outside
  // 0.0 .. 1.0 (or NaN) is SdkError ParameterOutOfRange and changes nothing.
  void set_parameter(uint32_t parameter, float value) const;
  // Requests a reset at the start of the processor's next call.
  void reset() const;
  // The audio delay in samples as last published. Failure is an InternalFault.
  size_t audio_delay() const;

  NuvProcessorContext* handle() const noexcept { return handle_; }

 private:
  NuvProcessorContext* handle_;
};

}  // namespace nuv::client
