#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>

namespace nuv::telemetry {

// Lock-free exchange of the newest value between one writer thread and one reader thread.
//
// Three slots: the writer owns one (back), the reader owns one (front), the third sits in
// the middle. One atomic byte holds the middle index (bits 0-1) and the new-data bit (4):
// the middle slot holds a value the writer published and the reader has not taken. The
// writer publishes by compare-and-swap of its slot with the middle, the reader takes by
// exchange, so neither waits for the other and a slot is only ever touched by its owner.
// Nothing is allocated after creation.
template <typename T>
class TripleBuffer;

template <typename T>
class TripleBufferWriter;

template <typename T>
class TripleBufferReader;

inline constexpr std::uint8_t kTripleBufferIndexMask = 3;
inline constexpr std::uint8_t kTripleBufferNewData = 4;

// The record both halves share; freed with the last half, in either order.
// The padding before the state is deliberate: it keeps the writer's and reader's line apart.
template <typename T>
class TripleBuffer {  // NOLINT(clang-analyzer-optin.performance.Padding)
 public:
  explicit TripleBuffer(const T& initial) : slots_{initial, initial, initial} {}

 private:
  friend class TripleBufferWriter<T>;
  friend class TripleBufferReader<T>;

  std::array<T, 3> slots_;
  // Middle index 2, no new data. Apart from the slots so the two sides do not share a line.
  alignas(64) std::atomic<std::uint8_t> state_{2};
};

template <typename T>
class TripleBufferWriter {
 public:
  explicit TripleBufferWriter(std::shared_ptr<TripleBuffer<T>> shared) noexcept : shared_(std::move(shared)) {}

  // The slot the writer owns and fills next; write it in place, then publish_back().
  T& back() noexcept { return shared_->slots_[back_]; }

  // Writes `value` into the writer's slot and makes it the newest. An untaken value is
  // replaced.
  void publish(const T& value) {
    back() = value;
    publish_back();
  }

  // Makes the writer's slot, as filled in place, the newest value.
  void publish_back() noexcept {
    std::uint8_t state = shared_->state_.load(std::memory_order_relaxed);
    while (!shared_->state_.compare_exchange_weak(state, static_cast<std::uint8_t>(back_ | kTripleBufferNewData),
                                                  std::memory_order_acq_rel, std::memory_order_relaxed)) {
    }
    back_ = state & kTripleBufferIndexMask;
  }

  // The accumulating variant: `fill(slot, untaken)` writes the value to publish into the
  // writer's slot, told whether the previously published value is still untaken by the
  // reader. If the reader takes a value between that choice and the swap, the choice is
  // made again. Returns the `untaken` of the attempt that was published. At most two
  // attempts: a failed swap means the reader cleared the new-data bit, and it cannot
  // clear it again before the next publish.
  template <typename Fill>
  bool publish_accumulating(Fill&& fill) {
    std::uint8_t state = shared_->state_.load(std::memory_order_relaxed);
    for (;;) {
      const bool untaken = (state & kTripleBufferNewData) != 0;
      fill(back(), untaken);
      if (shared_->state_.compare_exchange_strong(state, static_cast<std::uint8_t>(back_ | kTripleBufferNewData),
                                                  std::memory_order_acq_rel, std::memory_order_relaxed)) {
        back_ = state & kTripleBufferIndexMask;
        return untaken;
      }
    }
  }

  std::uint8_t back_index() const noexcept { return back_; }

 private:
  std::shared_ptr<TripleBuffer<T>> shared_;
  std::uint8_t back_ = 0;
};

template <typename T>
class TripleBufferReader {
 public:
  explicit TripleBufferReader(std::shared_ptr<TripleBuffer<T>> shared) noexcept : shared_(std::move(shared)) {}

  // The value published since the reader last took one, or null. The value is the
  // reader's own slot, read in place, valid until the reader's next read.
  const T* read_new() noexcept {
    if ((shared_->state_.load(std::memory_order_relaxed) & kTripleBufferNewData) == 0) return nullptr;
    take();
    return &shared_->slots_[front_];
  }

  // The newest value ever published, or null when nothing was. Reading twice without a
  // publish between gives the same slot.
  const T* read_latest() noexcept {
    if ((shared_->state_.load(std::memory_order_relaxed) & kTripleBufferNewData) != 0) {
      take();
      front_valid_ = true;
    }
    return front_valid_ ? &shared_->slots_[front_] : nullptr;
  }

  std::uint8_t front_index() const noexcept { return front_; }

 private:
  // Only the writer sets the new-data bit, so it is still set here, possibly for a newer slot.
  void take() noexcept {
    front_ = shared_->state_.exchange(front_, std::memory_order_acq_rel) & kTripleBufferIndexMask;
  }

  std::shared_ptr<TripleBuffer<T>> shared_;
  std::uint8_t front_ = 1;
  bool front_valid_ = false;
};

template <typename T>
struct TripleBufferHalves {
  TripleBufferWriter<T> writer;
  TripleBufferReader<T> reader;
};

// A buffer whose three slots hold `initial`: middle slot 2 with no new data, the writer
// owning slot 0 and the reader slot 1. Allocates; belongs to set-up.
template <typename T>
TripleBufferHalves<T> make_triple_buffer(const T& initial) {
  auto shared = std::make_shared<TripleBuffer<T>>(initial);
  return {TripleBufferWriter<T>(shared), TripleBufferReader<T>(std::move(shared))};
}

}  // namespace nuv::telemetry
