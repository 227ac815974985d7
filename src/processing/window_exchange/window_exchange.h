#pragma once

#include <algorithm>
#include <cstddef>
#include <span>
#include <vector>

#include "processing/ringbuffer/local_ring_buffer.h"
#include "telemetry/triple_buffer/triple_buffer.h"
#include "tensor_engine/fatal_error.h"

namespace nuv::processing {

// One published window: `filled` leading elements of window content, then zeros up to the
// capacity. Readers use the whole buffer.
template <typename E>
struct WindowSlot {
  std::vector<E> buffer;
  std::size_t filled = 0;

  std::size_t capacity() const noexcept { return buffer.size(); }
};

// The writer half, on the collector's audio thread: a rolling window of the most recent
// `capacity` elements and the right to publish a copy of it. Nothing here allocates.
template <typename E>
class WindowExchangeWriter {
 public:
  WindowExchangeWriter(LocalRingBuffer<E> ring, telemetry::TripleBufferWriter<WindowSlot<E>> writer) noexcept
      : ring_(std::move(ring)), writer_(std::move(writer)) {}

  // Adds the elements to the rolling window, dropping the oldest as needed; of more than
  // `capacity` new elements only the newest `capacity` are kept.
  void append(std::span<const E> elements) noexcept {
    const std::size_t n = elements.size();
    if (n > ring_.free_space()) ring_.discard(n - ring_.free_space());
    const std::size_t kept = std::min(n, ring_.capacity());
    ring_.push(elements.subspan(n - kept));
  }

  // Makes a copy of the rolling window, oldest first, the newest window for the reader.
  // The rolling window keeps its content.
  void publish() noexcept {
    WindowSlot<E>& slot = writer_.back();
    const std::size_t count = ring_.peek(slot.buffer);
    std::fill(slot.buffer.begin() + static_cast<std::ptrdiff_t>(count), slot.buffer.end(), E{});
    slot.filled = count;
    writer_.publish_back();
  }

  // Empties the rolling window and publishes an all-zero window with `filled` 0.
  void publish_cleared() noexcept {
    ring_.clear();
    WindowSlot<E>& slot = writer_.back();
    std::fill(slot.buffer.begin(), slot.buffer.end(), E{});
    slot.filled = 0;
    writer_.publish_back();
  }

  std::size_t capacity() const noexcept { return ring_.capacity(); }
  const LocalRingBuffer<E>& ring() const noexcept { return ring_; }

 private:
  LocalRingBuffer<E> ring_;
  telemetry::TripleBufferWriter<WindowSlot<E>> writer_;
};

// The reader half, on any one other thread at a time.
template <typename E>
class WindowExchangeReader {
 public:
  explicit WindowExchangeReader(telemetry::TripleBufferReader<WindowSlot<E>> reader) noexcept
      : reader_(std::move(reader)) {}

  // The newest published window, read in place and valid until the next read. Never null
  // for an exchange made by make_window_exchange, which publishes a zero window at once.
  const WindowSlot<E>* read_latest() noexcept { return reader_.read_latest(); }

 private:
  telemetry::TripleBufferReader<WindowSlot<E>> reader_;
};

template <typename E>
struct WindowExchange {
  WindowExchangeWriter<E> writer;
  WindowExchangeReader<E> reader;
};

// An exchange of windows of `capacity` elements (at least 1) whose reader's first read
// already gives an all-zero window with `filled` 0. Allocates; belongs to set-up. Each half
// holds a share of the slots, freed with the last half.
template <typename E>
WindowExchange<E> make_window_exchange(std::size_t capacity) {
  if (capacity == 0) fatal("assertion failed: capacity > 0");
  auto halves = telemetry::make_triple_buffer(WindowSlot<E>{std::vector<E>(capacity, E{}), 0});
  // Publish the zero window once: the writer moves on to slot 2, the middle slot 0 is new.
  halves.writer.publish_back();
  WindowExchangeWriter<E> writer(LocalRingBuffer<E>(capacity, 0), std::move(halves.writer));
  return {std::move(writer), WindowExchangeReader<E>(std::move(halves.reader))};
}

}  // namespace nuv::processing
