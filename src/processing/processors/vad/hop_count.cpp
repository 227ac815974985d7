/*
 * Converts durations in seconds into whole hop counts for the voice-activity counters, in f32,
 * with both ends saturated; the 32-bit form clamps the 64-bit result rather than converting again.
 */
#include "processing/processors/vad/hop_count.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace nuv::processing {

std::uint64_t hops_for_duration(float seconds, std::uint32_t sample_rate, std::size_t hop) noexcept {
  const float hops = std::round(seconds * static_cast<float>(sample_rate) / static_cast<float>(hop));
  if (!(hops > 0.0f)) return 0;                                                           // negative, zero and NaN
  // The f32 literal is exactly 2^64, and any count at or above it would overflow the integer cast.
  if (hops >= 18446744073709551616.0f) return std::numeric_limits<std::uint64_t>::max();  // 2^64
  return static_cast<std::uint64_t>(hops);
}

std::uint32_t hops_for_duration_u32(float seconds, std::uint32_t sample_rate, std::size_t hop) noexcept {
  return static_cast<std::uint32_t>(
      std::min<std::uint64_t>(hops_for_duration(seconds, sample_rate, hop), std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace nuv::processing
