/*
 * Turns per-hop speech probabilities into a held decision. The constructor and set_durations turn
 * seconds into hop counts through hops and window_for_hold, and set_window keeps required at half
 * the window. step keeps a circular history of the last window hops plus a run of consecutive
 * above-threshold hops. configure turns the counts back into seconds at the old rate before
 * switching, so the durations carry over to a new rate and hop.
 */
#include "processing/processors/vad/vad_hysteresis.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "processing/processors/vad/duration.h"
#include "processing/processors/vad/hop_count.h"

namespace nuv::processing {

namespace {
constexpr std::size_t kMaxCount = std::numeric_limits<std::size_t>::max();

std::size_t saturating_multiply(std::size_t a, std::size_t b) noexcept {
  std::size_t product = 0;
  return __builtin_mul_overflow(a, b, &product) ? kMaxCount : product;
}
}  // namespace

VadHysteresis::VadHysteresis(float threshold, float hold_seconds, float min_speech_seconds, std::uint32_t sample_rate,
                             std::size_t hop) noexcept
    : hop_(hop), threshold_(threshold), sample_rate_(sample_rate) {
  set_window(window_for_hold(hold_seconds));
  min_speech_hops_ = hops(min_speech_seconds);
}

std::size_t VadHysteresis::hops(float seconds) const noexcept {
  return static_cast<std::size_t>(std::min<std::uint64_t>(hops_for_duration(seconds, sample_rate_, hop_), kMaxCount));
}

std::size_t VadHysteresis::window_for_hold(float hold_seconds) const noexcept {
  return std::min(saturating_multiply(2, hops(hold_seconds)), kMaxWindow);
}

void VadHysteresis::set_window(std::size_t window) noexcept {
  window_ = window;
  required_ = std::max<std::size_t>(window / 2, 1);
}

bool VadHysteresis::step(float probability) noexcept {
  // With a window of 0 the index stays at 0 and the count below covers no slots, so required_ (at
  // least 1) is never met after a quiet hop.
  index_ = window_ == 0 ? 0 : (index_ + 1) % window_;
  const bool above = probability > threshold_;
  history_[index_] = above;
  const auto count = static_cast<std::size_t>(std::count(history_.begin(), history_.begin() + window_, true));
  if (above) {
    // Saturates rather than wrapping, so a long stretch of speech never falls back below
    // min_speech_hops_.
    if (run_ != kMaxCount) ++run_;
    decision_ = run_ >= min_speech_hops_;
  } else {
    run_ = 0;
    // Example: with window 10 and required 5, a quiet hop keeps speech reported while at least 5
    // of the last 10 hops were above the threshold.
    decision_ = count >= required_;
  }
  return decision_;
}

void VadHysteresis::set_threshold(float threshold) noexcept {
  // fmax ignores a NaN operand; a NaN t fails the comparison below and is never adopted.
  const float tolerance = std::fmax(std::fabs(threshold_), std::fabs(threshold)) * 0x1p-18f;
  if (std::fabs(threshold - threshold_) > tolerance) {
    threshold_ = threshold;
    reset();
  }
}

void VadHysteresis::set_durations(float hold_seconds, float min_speech_seconds) noexcept {
  const std::size_t window = window_for_hold(round_to_nanoseconds(hold_seconds));
  if (window != window_) {
    set_window(window);
    reset();
  }
  min_speech_hops_ = hops(round_to_nanoseconds(min_speech_seconds));
}

void VadHysteresis::configure(std::uint32_t sample_rate, std::size_t hop) noexcept {
  // The times are recovered at the old rate before it is overwritten: for example, 3 hops of 480
  // samples at 48000 Hz give 0.03 s of minimum speech.
  const float min_speech = round_to_nanoseconds(static_cast<float>(saturating_multiply(min_speech_hops_, hop_)) /
                                                static_cast<float>(sample_rate_));
  const float hold = duration_seconds(duration_from_samples(window_, sample_rate_, hop_));
  sample_rate_ = sample_rate;
  hop_ = hop;
  min_speech_hops_ = hops(min_speech);
  const std::size_t window = window_for_hold(hold);
  if (window != window_) set_window(window);
  reset();
}

void VadHysteresis::reset() noexcept {
  history_.fill(false);
  index_ = 0;
  run_ = 0;
  decision_ = false;
}

}  // namespace nuv::processing
