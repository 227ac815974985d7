/*
 * Tests conversion between float seconds and a Duration of whole seconds plus nanoseconds. Seconds
 * are rounded to the nearest nanosecond of the float's exact binary value, negative and NaN input
 * give zero, and infinity saturates. Further checks cover the reverse conversion and durations
 * built from a count of hops at a sample rate and hop size.
 */
#include "processing/processors/vad/duration.h"

#include <gtest/gtest.h>

#include <limits>

namespace nuv::processing {
namespace {

TEST(Duration, SecondsRoundToTheNearestNanosecond) {
  struct Case {
    float seconds;
    Duration duration;
  };
  // Expected nanoseconds follow the float actually stored, not the decimal written, so 0.1f gives
  // 100000001 ns instead of 100000000.
  const Case cases[] = {
      {0.5f, {0, 500'000'000}},
      {3.0f, {3, 0}},
      {0.1f, {0, 100'000'001}},        // 0.100000001490116...
      {1.1f, {1, 100'000'024}},        // 1.10000002384185791...
      {0.999999999f, {1, 0}},          // rounds to 1.0f already
      {0.9999999f, {0, 999'999'881}},  // 0.99999988079071045
      {0.0f, {0, 0}},
      {-0.5f, {0, 0}},
      {std::numeric_limits<float>::quiet_NaN(), {0, 0}},
      {std::numeric_limits<float>::infinity(), {std::numeric_limits<std::uint64_t>::max(), 999'999'999}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(duration_from_seconds(c.seconds), c.duration) << c.seconds;
  }
}

TEST(Duration, SecondsOfAStoredDuration) {
  EXPECT_EQ(duration_seconds({0, 500'000'000}), 0.5f);
  EXPECT_EQ(duration_seconds({2, 250'000'000}), 2.25f);
  EXPECT_EQ(duration_seconds({0, 10'000'000}), 0.01f);
  // Rounding 0.1f to whole nanoseconds and back lands on the same float.
  EXPECT_EQ(round_to_nanoseconds(0.1f), 0.1f);
}

TEST(Duration, FromSamplesIsTheTimeOfHalfTheHops) {
  // Half of 600 hops is 300 hops of 480 samples, which is 144000 samples, or 3 s at 48000 Hz. At
  // 16000 Hz with hop 160 the same count gives 48000 samples, also 3 s.
  EXPECT_EQ(duration_from_samples(600, 48000, 480), (Duration{3, 0}));
  EXPECT_EQ(duration_from_samples(600, 16000, 160), (Duration{3, 0}));
  // 100 hops give 50 × 480 = 24000 samples, which is half a second at 48000 Hz.
  EXPECT_EQ(duration_from_samples(100, 48000, 480), (Duration{0, 500'000'000}));
  EXPECT_EQ(duration_from_samples(0, 48000, 480), (Duration{0, 0}));
  // 7 * 441 / 2 = 1543 (rounded down) samples at 44100 Hz.
  EXPECT_EQ(duration_from_samples(7, 44100, 441), duration_from_seconds(1543.0f / 44100.0f));
}

}  // namespace
}  // namespace nuv::processing
