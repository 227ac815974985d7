#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace nuv::processing {

// Turns a stream of per-hop speech probabilities into a stable speech decision:
// - a probability above the threshold (strictly; NaN is not above) counts as speech;
// - speech is reported only once it has lasted min_speech_hops consecutive hops;
// - a hop at or below the threshold keeps speech reported while at least `required` of the
//   last `window` hops were above it (window = twice the hold time in hops, at most 600).
//
// Used by the detector road, which publishes the decisions, and by the smooth mixer. Fixed
// size; no operation allocates. One thread uses an instance.
class VadHysteresis {
 public:
  static constexpr std::size_t kMaxWindow = 600;

  // A fresh instance at `sample_rate` and `hop`: window = min(2 * hops(hold), 600),
  // required = max(window / 2, 1), min_speech_hops = hops(minimum speech); empty history.
  VadHysteresis(float threshold, float hold_seconds, float min_speech_seconds, std::uint32_t sample_rate,
                std::size_t hop) noexcept;

  // One hop: records whether p is above the threshold and returns the new decision.
  bool step(float probability) noexcept;

  // Adopts t, and clears, only when it differs from the current threshold by more than
  // 2^-18 relative to the larger magnitude. A NaN t is never adopted.
  void set_threshold(float threshold) noexcept;

  // Re-derives the window and min_speech_hops at the current rate and hop, after passing
  // both durations through whole nanoseconds. A changed window clears; a changed minimum
  // speech count alone does not.
  void set_durations(float hold_seconds, float min_speech_seconds) noexcept;

  // Carries the durations the counts stand for over to a new rate and hop, then clears.
  void configure(std::uint32_t sample_rate, std::size_t hop) noexcept;

  // Forgets the history, the run and the decision; the counts and the threshold stay.
  void reset() noexcept;

  bool decision() const noexcept { return decision_; }
  float threshold() const noexcept { return threshold_; }
  std::size_t window() const noexcept { return window_; }
  std::size_t required() const noexcept { return required_; }
  std::size_t min_speech_hops() const noexcept { return min_speech_hops_; }
  std::size_t run() const noexcept { return run_; }
  std::size_t hop() const noexcept { return hop_; }
  std::uint32_t sample_rate() const noexcept { return sample_rate_; }

 private:
  void set_window(std::size_t window) noexcept;
  std::size_t window_for_hold(float hold_seconds) const noexcept;
  std::size_t hops(float seconds) const noexcept;

  std::array<bool, kMaxWindow> history_{};
  std::size_t index_ = 0;
  std::size_t window_ = 0;
  std::size_t min_speech_hops_ = 0;
  std::size_t required_ = 1;
  std::size_t run_ = 0;
  std::size_t hop_;
  float threshold_;
  std::uint32_t sample_rate_;
  bool decision_ = false;
};

}  // namespace nuv::processing
