/*
 * Tests conversion of a duration in seconds to a whole number of hops at a sample rate and hop
 * size. The count is computed in single precision as seconds times rate, then divided by hop, then
 * rounded half away from zero. Negative and NaN input give 0, and values too large for the result
 * saturate at its maximum. The second test compares the function with that formula written out
 * step by step over common rates and hops.
 */
#include "processing/processors/vad/hop_count.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace nuv::processing {
namespace {

TEST(HopsForDuration, RoundsHalfAwayFromZeroInSinglePrecisionAndSaturates) {
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    float seconds;
    std::uint32_t rate;
    std::size_t hop;
    std::uint64_t hops;
  };
  // For example, 0.025 s × 48000 / 480 is 2.5 hops, which rounds to 3. Also, 1.0 s × 22050 / 220 ≈
  // 100.227, which rounds to 100.
  const Case cases[] = {
      {0.5f, 48000, 480, 50},
      {0.1f, 48000, 480, 10},
      {0.025f, 48000, 480, 3},  // 2.5
      {0.015f, 48000, 480, 2},  // 1.5 -> 2 either way; 0.025 shows away-from-zero
      {0.004f, 48000, 480, 0},  // 0.4
      {0.005f, 48000, 480, 1},  // 0.5
      {0.0f, 48000, 480, 0},
      {-1.0f, 48000, 480, 0},
      {std::numeric_limits<float>::quiet_NaN(), 48000, 480, 0},
      {std::numeric_limits<float>::infinity(), 48000, 480, kMax},
      {1e30f, 192000, 1, kMax},
      {1.0f, 22050, 220, 100},  // 100.227
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hops_for_duration(c.seconds, c.rate, c.hop), c.hops) << c.seconds << " s at " << c.rate << "/" << c.hop;
  }
  // The 32-bit variant saturates at the 32-bit maximum for the same huge input.
  EXPECT_EQ(hops_for_duration_u32(1e30f, 48000, 480), std::numeric_limits<std::uint32_t>::max());
  EXPECT_EQ(hops_for_duration_u32(0.1f, 48000, 480), 10u);
}

// Against the definition written out step by step, each f32 result forced to memory:
// seconds * rate first, then / hop, then rounding half away from zero.
TEST(HopsForDuration, MatchesAPlainSinglePrecisionLoop) {
  for (std::uint32_t rate : {8000u, 16000u, 22050u, 44100u, 48000u}) {
    for (std::size_t hop : {100u, 128u, 160u, 220u, 441u, 480u}) {
      // Steps of 7 ms cover 0 to 2996 ms, a mix of float seconds that are exact and inexact in
      // binary.
      for (int ms = 0; ms <= 3000; ms += 7) {
        const float seconds = static_cast<float>(ms) / 1000.0f;
        // The volatile stores force each intermediate to be rounded to a float, so no wider
        // precision can shift a value across a rounding boundary.
        volatile float product = seconds * static_cast<float>(rate);
        volatile float quotient = product / static_cast<float>(hop);
        // std::round on a float rounds halves away from zero, which is the rule the function is
        // expected to follow.
        const float expected = std::round(static_cast<float>(quotient));
        ASSERT_EQ(hops_for_duration(seconds, rate, hop), static_cast<std::uint64_t>(expected));
      }
    }
  }
}

}  // namespace
}  // namespace nuv::processing
