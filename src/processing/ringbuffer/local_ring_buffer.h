#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <span>
#include <type_traits>

#include "tensor_engine/fatal_error.h"

namespace nuv::processing {

// Single-thread bounded FIFO of samples (or of complex values) with a zero pre-fill.
//
// Both indices run over two laps, 0 .. 2 * capacity - 1; the lap bit tells a full ring
// from an empty one without a spare element. push and pop copy at most two contiguous
// runs and never allocate; only construction does. One thread uses a ring at a time,
// so the indices are plain integers.
template <typename T = float>
class LocalRingBuffer {
  static_assert(std::is_trivially_copyable_v<T>, "ring elements are copied as raw values");

 public:
  // A ring of `capacity` elements holding `prefill` zeros. prefill < capacity is a
  // precondition (which also rules out a capacity of 0).
  LocalRingBuffer(std::size_t capacity, std::size_t prefill)
      : storage_(std::make_unique<T[]>(capacity)), capacity_(capacity), prefill_(prefill) {
    if (!(prefill < capacity)) fatal("assertion failed: latency < capacity");
    write_index_ = prefill_;  // the storage is value-initialised, so the pre-fill is already zeros
  }

  LocalRingBuffer(LocalRingBuffer&&) noexcept = default;
  LocalRingBuffer& operator=(LocalRingBuffer&&) noexcept = default;

  // Appends as many leading elements of `samples` as fit. True only if all of them fitted;
  // otherwise the part that fitted stays in the ring.
  bool push(std::span<const T> samples) noexcept {
    const std::size_t n = std::min(samples.size(), free_space());
    const std::size_t offset = storage_offset(write_index_);
    const std::size_t first = std::min(n, capacity_ - offset);
    std::copy_n(samples.data(), first, storage_.get() + offset);
    std::copy_n(samples.data() + first, n - first, storage_.get());
    write_index_ = advance(write_index_, n);
    return n == samples.size();
  }

  // Moves the oldest min(destination.size(), len()) elements to the start of `destination`.
  // True only if the ring held at least destination.size(); the rest of the destination is
  // left untouched.
  bool pop(std::span<T> destination) noexcept {
    const std::size_t n = peek(destination);
    read_index_ = advance(read_index_, n);
    return n == destination.size();
  }

  // Copies the oldest min(destination.size(), len()) elements without consuming them and
  // returns that count.
  std::size_t peek(std::span<T> destination) const noexcept {
    const std::size_t n = std::min(destination.size(), len());
    const std::size_t offset = storage_offset(read_index_);
    const std::size_t first = std::min(n, capacity_ - offset);
    std::copy_n(storage_.get() + offset, first, destination.data());
    std::copy_n(storage_.get(), n - first, destination.data() + first);
    return n;
  }

  // Drops the oldest min(n, len()) elements.
  void discard(std::size_t n) noexcept { read_index_ = advance(read_index_, std::min(n, len())); }

  // Drops everything, then holds `prefill` zeros again.
  void clear() noexcept {
    read_index_ = write_index_;
    const std::size_t offset = storage_offset(write_index_);
    const std::size_t first = std::min(prefill_, capacity_ - offset);
    std::fill_n(storage_.get() + offset, first, T{});
    std::fill_n(storage_.get(), prefill_ - first, T{});
    write_index_ = advance(write_index_, prefill_);
  }

  std::size_t len() const noexcept {
    const std::size_t laps = 2 * capacity_;
    return write_index_ >= read_index_ ? write_index_ - read_index_ : write_index_ + laps - read_index_;
  }
  std::size_t free_space() const noexcept { return capacity_ - len(); }
  bool empty() const noexcept { return read_index_ == write_index_; }
  bool full() const noexcept { return len() == capacity_; }
  std::size_t capacity() const noexcept { return capacity_; }
  std::size_t prefill() const noexcept { return prefill_; }
  std::size_t read_index() const noexcept { return read_index_; }
  std::size_t write_index() const noexcept { return write_index_; }

 private:
  std::size_t storage_offset(std::size_t index) const noexcept { return index < capacity_ ? index : index - capacity_; }
  // index + n modulo two laps, for n <= capacity.
  std::size_t advance(std::size_t index, std::size_t n) const noexcept {
    const std::size_t next = index + n;
    return next >= 2 * capacity_ ? next - 2 * capacity_ : next;
  }

  std::size_t read_index_ = 0;
  std::size_t write_index_ = 0;
  std::unique_ptr<T[]> storage_;
  std::size_t capacity_;
  std::size_t prefill_;
};

}  // namespace nuv::processing
