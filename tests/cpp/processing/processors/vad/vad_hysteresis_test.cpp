/*
 * Tests a hysteresis that turns per-hop speech probabilities into a speech decision, as the
 * scenarios check it. A hop counts as speech only when its probability is strictly above the
 * threshold. A speech hop gives true once the current run of consecutive speech hops reaches the
 * minimum speech count. A non-speech hop gives true while at least `required` of the last `window`
 * hops were speech. Each scenario builds a detector at 48000 Hz with hop 480, checks its derived
 * counts, feeds hops with expected decisions, applies an action, feeds more hops and checks the
 * counts again.
 */
#include "processing/processors/vad/vad_hysteresis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "support/special_floats.h"

namespace nuv::processing {
namespace {

using nuv::testing::kNaN;

// Derived values a detector reports: window is the hold window in hops, required is how many
// speech hops in it keep the decision on, min_speech_hops is the run needed to turn on, and
// threshold is the adopted threshold.
struct Counts {
  std::size_t window, required, min_speech_hops;
  float threshold;
};

// `count` hops of probability p; `decisions` holds one 'T'/'F' per hop, or a single letter
// for all of them.
struct Segment {
  float p;
  std::size_t count;
  std::string decisions;
};

// One detector's life: threshold, hold and minimum speech in seconds for the constructor, expected
// counts, hops fed before the action, the action itself, hops fed after it, and the expected
// counts at the end.
struct Scenario {
  const char* name;
  float threshold, hold, min_speech;
  Counts initial;
  std::vector<Segment> before;
  std::function<void(VadHysteresis&)> action;
  std::vector<Segment> after;
  Counts final;
};

// Checks both the return value of step and decision() after every hop. The hop index restarts at 0
// for each phase so that a failure message points into the before or after list.
void run_segments(VadHysteresis& vad, const std::vector<Segment>& segments, const char* name, const char* phase) {
  std::size_t hop = 0;
  for (const Segment& s : segments) {
    // Without this check, a decision string shorter than the segment would be indexed past its
    // end.
    ASSERT_TRUE(s.decisions.size() == 1 || s.decisions.size() == s.count) << name;
    for (std::size_t i = 0; i < s.count; ++i, ++hop) {
      const bool expected = (s.decisions.size() == 1 ? s.decisions[0] : s.decisions[i]) == 'T';
      ASSERT_EQ(vad.step(s.p), expected) << name << ", " << phase << " hop " << hop << " (p " << s.p << ")";
      ASSERT_EQ(vad.decision(), expected);
    }
  }
}

void expect_counts(const VadHysteresis& vad, const Counts& c, const char* name) {
  EXPECT_EQ(vad.window(), c.window) << name;
  EXPECT_EQ(vad.required(), c.required) << name;
  EXPECT_EQ(vad.min_speech_hops(), c.min_speech_hops) << name;
  EXPECT_EQ(vad.threshold(), c.threshold) << name;
}

// All at 48000 Hz with hop 480 (10 ms) unless the action re-configures.
TEST(VadHysteresis, DecisionScenarios) {
  // Action for scenarios that only feed hops.
  const auto nothing = [](VadHysteresis&) {};
  // At 10 ms per hop, a hold of h seconds gives a window of 2 × round(h / 0.01) hops, capped at
  // 600, with required at half of it. For example, 0.5 s gives 100 and 50, and 0.025 s gives 2.5
  // hops, rounded to 3, so 6 and 3. A window of 0 reports required 1, so with window 0 a
  // non-speech hop always gives false.
  const std::vector<Scenario> scenarios = {
      {"hold 0.5 s, minimum 0.1 s",
       0.5f,
       0.5f,
       0.1f,
       {100, 50, 10, 0.5f},
       {{0.9f, 10, "FFFFFFFFFT"}, {0.1f, 1, "F"}},
       nothing,
       {},
       {100, 50, 10, 0.5f}},
      {"hold 3 s is the largest window",
       0.5f,
       3.0f,
       0.0f,
       {600, 300, 0, 0.5f},
       {{0.9f, 1, "T"}},
       nothing,
       {},
       {600, 300, 0, 0.5f}},
      {"hold 3.5 s is capped at 600", 0.5f, 3.5f, 0.0f, {600, 300, 0, 0.5f}, {}, nothing, {}, {600, 300, 0, 0.5f}},
      // 2.5 hops round half away from zero to 3, not to even 2.
      {"hold 0.025 s holds while 3 of 6 were speech",
       0.5f,
       0.025f,
       0.0f,
       {6, 3, 0, 0.5f},
       {{0.9f, 3, "TTT"}, {0.1f, 4, "TTTF"}},
       nothing,
       {},
       {6, 3, 0, 0.5f}},
      // 0.4 hops round to 0: no hold at all.
      {"hold 0.004 s gives window 0",
       0.5f,
       0.004f,
       0.0f,
       {0, 1, 0, 0.5f},
       {{0.9f, 1, "T"}, {0.1f, 1, "F"}, {0.9f, 1, "T"}, {0.1f, 2, "F"}},
       nothing,
       {},
       {0, 1, 0, 0.5f}},
      {"minimum 0 decides at once",
       0.5f,
       0.5f,
       0.0f,
       {100, 50, 0, 0.5f},
       {{0.9f, 1, "T"}},
       nothing,
       {},
       {100, 50, 0, 0.5f}},
      // One dip is held by the window; the next run must reach the minimum again.
      {"minimum 3 restarts after a held dip",
       0.5f,
       0.5f,
       0.03f,
       {100, 50, 3, 0.5f},
       {{0.9f, 2, "F"}, {0.9f, 58, "T"}, {0.1f, 1, "T"}, {0.9f, 2, "FF"}, {0.9f, 1, "T"}},
       nothing,
       {},
       {100, 50, 3, 0.5f}},
      {"equal to the threshold or NaN is not above",
       0.5f,
       0.0f,
       0.0f,
       {0, 1, 0, 0.5f},
       {{0.5f, 1, "F"}, {kNaN, 1, "F"}, {0.50001f, 1, "T"}},
       nothing,
       {},
       {0, 1, 0, 0.5f}},
      {"threshold change below 2^-18 keeps the history",
       0.5f,
       0.025f,
       0.0f,
       {6, 3, 0, 0.5f},
       {{0.9f, 3, "T"}},
       [](VadHysteresis& v) { v.set_threshold(0.5000001f); },
       {{0.1f, 1, "T"}},
       {6, 3, 0, 0.5f}},
      {"threshold change to 0.6 clears",
       0.5f,
       0.025f,
       0.0f,
       {6, 3, 0, 0.5f},
       {{0.9f, 3, "T"}},
       [](VadHysteresis& v) { v.set_threshold(0.6f); },
       {{0.1f, 1, "F"}, {0.65f, 1, "T"}},
       {6, 3, 0, 0.6f}},
      {"NaN threshold is never adopted",
       0.5f,
       0.025f,
       0.0f,
       {6, 3, 0, 0.5f},
       {{0.9f, 3, "T"}},
       [](VadHysteresis& v) { v.set_threshold(kNaN); },
       {{0.1f, 1, "T"}},
       {6, 3, 0, 0.5f}},
      {"changing only the minimum speech keeps the history",
       0.5f,
       0.025f,
       0.0f,
       {6, 3, 0, 0.5f},
       {{0.9f, 3, "T"}},
       [](VadHysteresis& v) { v.set_durations(0.025f, 0.1f); },
       {{0.1f, 1, "T"}, {0.9f, 10, "FFFFFFFFFT"}},
       {6, 3, 10, 0.5f}},
      {"changing the hold clears",
       0.5f,
       0.025f,
       0.0f,
       {6, 3, 0, 0.5f},
       {{0.9f, 3, "T"}},
       [](VadHysteresis& v) { v.set_durations(0.05f, 0.0f); },
       {{0.1f, 1, "F"}},
       {10, 5, 0, 0.5f}},
      {"re-initialising at 16000 Hz carries the durations over and clears",
       0.5f,
       0.5f,
       0.1f,
       {100, 50, 10, 0.5f},
       {{0.9f, 10, "FFFFFFFFFT"}},
       [](VadHysteresis& v) { v.configure(16000, 160); },
       {{0.1f, 1, "F"}, {0.9f, 10, "FFFFFFFFFT"}},
       {100, 50, 10, 0.5f}},
      {"re-initialising at 22050 Hz, hop 220",
       0.5f,
       0.025f,
       0.03f,
       {6, 3, 3, 0.5f},
       {},
       [](VadHysteresis& v) { v.configure(22050, 220); },
       {},
       {6, 3, 3, 0.5f}},
  };
  for (const Scenario& s : scenarios) {
    VadHysteresis vad(s.threshold, s.hold, s.min_speech, 48000, 480);
    expect_counts(vad, s.initial, s.name);
    run_segments(vad, s.before, s.name, "before");
    // The action may change the threshold, durations or rate. Whether it clears the history is
    // shown by the first hops fed after it.
    s.action(vad);
    run_segments(vad, s.after, s.name, "after");
    expect_counts(vad, s.final, s.name);
  }
}

TEST(VadHysteresis, ResetKeepsCountsAndThreshold) {
  VadHysteresis vad(0.3f, 0.5f, 0.0f, 48000, 480);
  for (int i = 0; i < 5; ++i) vad.step(0.9f);
  // Reset clears the decision, the speech run and the window history, but keeps the counts and the
  // threshold 0.3.
  vad.reset();
  EXPECT_FALSE(vad.decision());
  EXPECT_EQ(vad.run(), 0u);
  EXPECT_FALSE(vad.step(0.1f));  // the history is empty again
  expect_counts(vad, {100, 50, 0, 0.3f}, "reset");
}

TEST(VadHysteresis, ConfigureRecomputesFromTheCountsAtTheOldRate) {
  // 7 hops of 10 ms = 70 ms; at 8000 Hz with hop 100 (12.5 ms) that is 5.6 hops -> 6.
  VadHysteresis vad(0.5f, 0.035f, 0.07f, 48000, 480);
  // 35 ms is 3.5 hops, which rounds up to 4, and the window is twice that.
  ASSERT_EQ(vad.window(), 8u);  // 3.5 hops -> 4, doubled
  vad.configure(8000, 100);
  EXPECT_EQ(vad.min_speech_hops(), 6u);
  // The hold carried over is the 4 rounded hops of 10 ms, 40 ms. At 12.5 ms per hop that is 3.2
  // hops, which rounds to 3, giving window 6 and required 3.
  EXPECT_EQ(vad.window(), 6u);  // hold 40 ms = 3.2 hops -> 3, doubled
  EXPECT_EQ(vad.required(), 3u);
  EXPECT_EQ(vad.sample_rate(), 8000u);
  EXPECT_EQ(vad.hop(), 100u);
}

}  // namespace
}  // namespace nuv::processing
