/*
 * Wraps the owned context handle: each call forwards to the matching library function and hands
 * its status to check, or to check_must_succeed with a fault message for the getters that must not
 * fail. Moves pass the handle on and leave the source holding null.
 */
#include "client/vad_context.h"

#include <utility>

#include "client/error.h"

namespace nuv::client {

VadContext::VadContext(VadContext&& other) noexcept : handle_(std::exchange(other.handle_, nullptr)) {}

VadContext& VadContext::operator=(VadContext&& other) noexcept {
  if (this != &other) {
    // The handle held before is released before the other's is taken over; the self-move test
    // above keeps an object from destroying the handle it keeps.
    nuv_vad_context_destroy(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

VadContext::~VadContext() { nuv_vad_context_destroy(handle_); }

float VadContext::parameter(uint32_t parameter) const {
  float value = 0.0f;
  check(nuv_vad_context_get_parameter(handle_, parameter, &value));
  return value;
}

void VadContext::set_parameter(uint32_t parameter, float value) const {
  check(nuv_vad_context_set_parameter(handle_, parameter, value));
}

void VadContext::reset() const { check(nuv_vad_context_reset(handle_)); }

bool VadContext::is_speech_detected() const {
  bool detected = false;
  check_must_succeed(nuv_vad_context_is_speech_detected(handle_, &detected), kMustSucceedFault);
  return detected;
}

float VadContext::raw_vad_probability() const {
  float probability = 0.0f;
  check_must_succeed(nuv_vad_context_get_raw_probability(handle_, &probability), kMustSucceedFault);
  return probability;
}

size_t VadContext::prediction_delay() const {
  size_t samples = 0;
  // Uses its own fault message, kPredictionDelayFault, where the decision and probability getters
  // share kMustSucceedFault.
  check_must_succeed(nuv_vad_context_get_prediction_delay(handle_, &samples), kPredictionDelayFault);
  return samples;
}

}  // namespace nuv::client
