/*
 * Owns a processor context handle. Each accessor forwards to the library and throws on a non-zero
 * status, except audio_delay, where any failure is an internal fault. Moves leave the source null.
 */
#include "client/processor_context.h"

#include <utility>

#include "client/error.h"

namespace nuv::client {

ProcessorContext::ProcessorContext(ProcessorContext&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

ProcessorContext& ProcessorContext::operator=(ProcessorContext&& other) noexcept {
  // Without the self-check, a self-move would destroy the handle and then keep it.
  if (this != &other) {
    nuv_processor_context_destroy(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

ProcessorContext::~ProcessorContext() { nuv_processor_context_destroy(handle_); }

float ProcessorContext::parameter(uint32_t parameter) const {
  float value = 0.0f;
  check(nuv_processor_context_get_parameter(handle_, parameter, &value));
  return value;
}

void ProcessorContext::set_parameter(uint32_t parameter, float value) const {
  check(nuv_processor_context_set_parameter(handle_, parameter, value));
}

void ProcessorContext::reset() const { check(nuv_processor_context_reset(handle_)); }

size_t ProcessorContext::audio_delay() const {
  size_t samples = 0;
  check_must_succeed(nuv_processor_context_get_audio_delay(handle_, &samples), kAudioDelayFault);
  return samples;
}

}  // namespace nuv::client
