#pragma once

#include <cstddef>
#include <span>

#include "processing/ringbuffer/local_ring_buffer.h"

namespace nuv::processing {

// A fixed delay: a ring whose pre-fill is the delay in samples. Keeps the dry signal
// time-aligned with the model's output.
class DelayLine {
 public:
  // capacity must exceed the delay and leave room for the longest buffer passed to process:
  // at least delay + n.
  DelayLine(std::size_t capacity, std::size_t delay) : ring_(capacity, delay) {}

  // Replaces the samples of `buffer` by the input delayed by delay() samples; zeros come out
  // for the first delay() samples after construction or clear(). A buffer that does not fit
  // (delay + n > capacity) is a programming error. Allocates nothing.
  void process(std::span<float> buffer);

  // Drops the held samples and starts again from delay() zeros.
  void clear() noexcept { ring_.clear(); }

  std::size_t delay() const noexcept { return ring_.prefill(); }
  std::size_t capacity() const noexcept { return ring_.capacity(); }
  const LocalRingBuffer<float>& ring() const noexcept { return ring_; }

 private:
  LocalRingBuffer<float> ring_;
};

}  // namespace nuv::processing
