#include "processing/processors/vad/duration.h"

#include <cmath>
#include <limits>

namespace nuv::processing {

float duration_seconds(Duration d) noexcept {
  return static_cast<float>(d.nanoseconds) / 1e9f + static_cast<float>(d.seconds);
}

Duration duration_from_seconds(float seconds) noexcept {
  if (!(seconds > 0.0f)) return {};                       // negative, zero and NaN
  constexpr double kSaturation = 18446744073709551616.0;  // 2^64
  const double value = seconds;                           // exact
  if (value >= kSaturation) return {std::numeric_limits<std::uint64_t>::max(), 999'999'999u};
  // An f32 has at most 24 significant bits, so the fraction and its product with 1e9 are
  // exact in double and the rounding below is the only one.
  const double whole = std::floor(value);
  auto nanoseconds = static_cast<std::uint64_t>(std::round((value - whole) * 1e9));
  auto whole_seconds = static_cast<std::uint64_t>(whole);
  if (nanoseconds >= 1'000'000'000u) {
    nanoseconds -= 1'000'000'000u;
    ++whole_seconds;  // cannot overflow: whole < 2^64 - 2^40 for any f32 below 2^64
  }
  return {whole_seconds, static_cast<std::uint32_t>(nanoseconds)};
}

float round_to_nanoseconds(float seconds) noexcept { return duration_seconds(duration_from_seconds(seconds)); }

Duration duration_from_samples(std::size_t count, std::uint32_t sample_rate, std::size_t hop) noexcept {
  std::size_t product = 0;
  if (__builtin_mul_overflow(count, hop, &product)) product = std::numeric_limits<std::size_t>::max();
  const std::size_t halved = product / 2;  // rounding down
  const float seconds = static_cast<float>(halved) / static_cast<float>(sample_rate);
  return duration_from_seconds(seconds);
}

}  // namespace nuv::processing
