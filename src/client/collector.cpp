/*
 * Moves sole ownership of one collector handle between objects and destroys it with the object.
 * Buffering is gated on a flag that only a successful initialise sets.
 */
#include "client/collector.h"

#include <utility>

#include "client/error.h"

namespace nuv::client {

Collector::Collector(Collector&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), initialized_(std::exchange(other.initialized_, false)) {}

Collector& Collector::operator=(Collector&& other) noexcept {
  if (this != &other) {
    // Releases the handle this object owned before taking the other's. The self check keeps a
    // self-move from destroying the handle it would keep.
    nuv_collector_destroy(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
    // The source is left with a null handle and a cleared flag, so buffer() on it throws
    // NotInitialized without reaching the library.
    initialized_ = std::exchange(other.initialized_, false);
  }
  return *this;
}

Collector::~Collector() { nuv_collector_destroy(handle_); }

void Collector::initialize(const AudioConfig& config) {
  check(nuv_collector_initialize(handle_, config.sample_rate, config.block_size, config.variable_block_size));
  // Reached only when check() did not throw, so a failed initialise leaves the flag as it was.
  initialized_ = true;
}

void Collector::buffer(const float* samples, size_t count) {
  if (!initialized_) throw SdkError(SdkErrorKind::NotInitialized);
  check(nuv_collector_buffer(handle_, samples, count));
}

}  // namespace nuv::client
