#pragma once

// The client library's detector context: the sole owner of one NuvVadContext
// handle. It shares the detector's parameter and decision records, so it may
// outlive its detector and be used from any thread while the detector runs
// (every call is one lock-free load or store).

#include <cstddef>
#include <cstdint>

#include "nuv.h"

namespace nuv::client {

class VadContext {
 public:
  // Takes ownership of a non-null handle.
  explicit VadContext(NuvVadContext* handle) noexcept : handle_(handle) {}
  VadContext(VadContext&& other) noexcept;
  VadContext& operator=(VadContext&& other) noexcept;
  VadContext(const VadContext&) = delete;
  VadContext& operator=(const VadContext&) = delete;
  // Releases the handle with nuv_vad_context_destroy.
  ~VadContext();

  // The parameter as it was set (identifiers of VadParameter).
  float parameter(uint32_t parameter) const;
  // Out of range or NaN: SdkError ParameterOutOfRange, nothing changes.
  void set_parameter(uint32_t parameter, float value) const;
  // Requests a reset and at once clears the published decision and probability.
  void reset() const;
  // The published decision and probability of the last hop. Failure is an InternalFault.
  bool is_speech_detected() const;
  float raw_vad_probability() const;
  // Samples by which each decision lags its input. Failure is an InternalFault.
  size_t prediction_delay() const;

  NuvVadContext* handle() const noexcept { return handle_; }

 private:
  NuvVadContext* handle_;
};

}  // namespace nuv::client
