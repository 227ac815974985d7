#pragma once

#include <atomic>
#include <cstdint>

namespace nuv::processing {

// The record the collector and the analyzer of one pair share (through shared_ptr, whose
// count is atomic, so either half may go first). Every field is one lock-free atomic.
struct CollectorControl {
  std::atomic<std::uint32_t> sample_rate{0};  // the collector's configured rate; 0 until then
  // Set by the analyzer, taken by the collector at its next buffer call. The collector
  // clears it with a release store after it has published the emptied window, and the
  // analyzer reads it with an acquire load, so an analyzer that sees it cleared also sees
  // that window (or a newer one).
  std::atomic<bool> reset_requested{false};

  static_assert(std::atomic<std::uint32_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);
};

}  // namespace nuv::processing
