#pragma once

#include <atomic>
#include <cstddef>

namespace nuv::processing {

// The record a processing core shares with its contexts (through shared_ptr, whose count
// is atomic, so either side may go first). Every field is one lock-free atomic, read and
// written with relaxed single loads and stores; the core reads the parameters once per
// process call, so a change made during a call acts from the next one.
struct ProcessorControl {
  std::atomic<std::size_t> audio_delay{0};     // the core's published delay, in samples
  std::atomic<float> enhancement_level{1.0f};  // 0.0 .. 1.0 as set
  std::atomic<bool> reset_requested{false};    // set by a context, taken by the core
  std::atomic<bool> bypass{false};             // while true the model does not run

  static_assert(std::atomic<std::size_t>::is_always_lock_free && std::atomic<float>::is_always_lock_free &&
                std::atomic<bool>::is_always_lock_free);
};

}  // namespace nuv::processing
