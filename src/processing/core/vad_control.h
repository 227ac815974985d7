#pragma once

#include <atomic>

namespace nuv::processing {

// The record a detector core shares with its contexts: the detector's parameters in, its
// per-hop probability and decision out. Every field is one lock-free atomic used with
// relaxed single loads and stores, so a reader may see a decision from a newer hop than
// the probability beside it.
struct VadControl {
  std::atomic<float> raw_probability{0.0f};           // last hop's probability as returned
  std::atomic<float> max_speech_hold_duration{0.0f};  // seconds: 300 hops at the current rate
  std::atomic<float> speech_hold_duration{0.0f};      // seconds, as set
  std::atomic<float> minimum_speech_duration{0.0f};   // seconds, as set
  std::atomic<float> sensitivity{0.0f};               // probability threshold
  std::atomic<bool> speech_detected{false};           // last hop's decision
};

}  // namespace nuv::processing
