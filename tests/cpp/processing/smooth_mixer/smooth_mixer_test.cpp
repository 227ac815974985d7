/*
 * Exercises SmoothMixer. Its process call takes the routing state, a wet and a dry hop, a VAD
 * value and a level, and leaves the output in the dry hop. While routing is enabled and not done,
 * each hop gives an even wet/dry mix and counts consecutive VAD values above the routing
 * threshold. After that, a hysteresis on the VAD sets a target gain of 0 or 1, and the gain
 * follows it over the smoothing time. The gain multiplies a blend whose wet share and speech
 * threshold both follow the level. The tests also cover make_mixer_routing, smooth_mixer_new with
 * environment overrides, reset, and processing without allocation.
 */
#include "processing/smooth_mixer/smooth_mixer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "support/allocation_counter.h"
#include "tensor_engine/fatal_error.h"

namespace nuv::processing {
namespace {

// A 480-sample hop at 48000 Hz lasts 10 ms. Durations therefore convert to hops at 10 ms each and
// to samples at 48 per ms.
constexpr std::uint32_t kRate = 48000;
constexpr std::size_t kHop = 480;

DynamicOaConfig settings(Duration smoothing = {0, 0}) {
  DynamicOaConfig c;
  c.smoothing_time = smoothing;
  c.min_speech_duration = {0, 0};   // speech is decided on its first hop
  c.speech_hold_duration = {0, 0};  // no hold: a quiet hop decides silence at once
  // The low clip 0.3 and max 0.6 bound the level-scaled speech threshold. The routing threshold
  // 0.65 sits above both.
  c.vad_threshold_low_clip = 0.3f;
  c.vad_threshold_max = 0.6f;
  c.max_dry_wet = 0.8f;
  c.routing_threshold = 0.65f;
  c.routing_duration = {0, 100'000'000};  // 10 hops
  return c;
}

MixerRouting default_routing() {
  const DynamicOaConfig s = settings();
  return make_mixer_routing(&s, kRate, kHop, true);
}

MixerRouting no_routing() {
  MixerRouting r;
  r.enabled = false;
  return r;
}

// Distinct wet and dry hops, non-zero everywhere.
struct Hop {
  std::vector<float> wet, dry;
  // For i from 0 to 479, wet stays in [0.25, 0.729] and dry in [-0.5, -0.2605]. Neither is ever
  // zero, so any zero output comes from the gate.
  Hop() : wet(kHop), dry(kHop) {
    for (std::size_t i = 0; i < kHop; ++i) {
      wet[i] = 0.25f + 0.001f * static_cast<float>(i);
      dry[i] = -0.5f + 0.0005f * static_cast<float>(i);
    }
  }
};

// The gate written out from its definition, as a reference: returns the gain at each sample.
struct ReferenceGate {
  float gain = 0.0f;
  int countdown = 0;
  // Each hop restarts the countdown at n. With n > 0, every sample counts down and moves the gain
  // to gain*c + (1-c)*target, then snaps exactly to target when the count reaches zero. For n =
  // 480 that snap lands on sample 479. For n = 960 it never lands within a hop. With n == 0, the
  // first sample sets the target directly.
  std::vector<float> hop(float target, int n, float c) {
    countdown = n;
    std::vector<float> gains(kHop);
    for (std::size_t i = 0; i < kHop; ++i) {
      if (n == 0 && i == 0) gain = target;
      if (countdown > 0) {
        --countdown;
        if (countdown == 0) {
          gain = target;
        } else {
          // volatile keeps the compiler from fusing the multiply and add, so each product is
          // rounded to float as written.
          volatile float kept = gain * c;
          volatile float moved = (1.0f - c) * target;
          gain = kept + moved;
        }
      }
      gains[i] = gain;
    }
    return gains;
  }
};

std::vector<float> blend(const Hop& h, float dry_wet) {
  std::vector<float> out(kHop);
  // out = wet*d + dry*(1-d); for example, d = 0.8 weights wet by 0.8 and dry by 0.2.
  for (std::size_t i = 0; i < kHop; ++i) out[i] = h.wet[i] * dry_wet + h.dry[i] * (1.0f - dry_wet);
  return out;
}

TEST(SmoothMixer, RoutingGivesAnEvenMixUntilTheEleventhSpeechHop) {
  SmoothMixer mixer(settings(), kRate, kHop);
  MixerRouting routing = default_routing();
  ASSERT_EQ(routing.hops, 10u);
  ASSERT_EQ(routing.vad_threshold, 0.65f);
  // VAD 0.9 exceeds the routing threshold on each of the first ten hops. Each of those hops
  // outputs the exact 0.5/0.5 mix, and the gate and hysteresis stay idle.
  for (int hop = 1; hop <= 10; ++hop) {
    Hop h;
    const Hop original;
    mixer.process(routing, h.wet, h.dry, 0.9f, 1.0f);
    for (std::size_t i = 0; i < kHop; ++i) ASSERT_EQ(h.dry[i], original.wet[i] * 0.5f + original.dry[i] * 0.5f);
    EXPECT_FALSE(routing.done) << hop;
    EXPECT_EQ(mixer.hysteresis().run(), 0u) << "the hysteresis does not move during routing";
    EXPECT_EQ(mixer.gain(), 0.0f);
  }
  // The eleventh such hop completes routing. With zero smoothing the gain jumps straight to 1, and
  // the output is the 0.8 blend.
  Hop h;
  mixer.process(routing, h.wet, h.dry, 0.9f, 1.0f);
  EXPECT_TRUE(routing.done);
  EXPECT_EQ(mixer.gain(), 1.0f);
  EXPECT_EQ(h.dry, blend(Hop(), 0.8f));
}

TEST(SmoothMixer, RoutingCountRestartsAtOrBelowItsThreshold) {
  SmoothMixer mixer(settings(), kRate, kHop);
  MixerRouting routing = default_routing();
  Hop h;
  // Ten hops above the threshold bring the count to 10, but done needs one more.
  for (int hop = 0; hop < 10; ++hop) mixer.process(routing, h.wet, h.dry, 0.9f, 1.0f);
  EXPECT_EQ(routing.count, 10u);
  mixer.process(routing, h.wet, h.dry, 0.65f, 1.0f);  // equal is not above
  EXPECT_EQ(routing.count, 0u);
  for (int hop = 0; hop < 10; ++hop) mixer.process(routing, h.wet, h.dry, 0.9f, 1.0f);
  EXPECT_FALSE(routing.done);
  mixer.process(routing, h.wet, h.dry, 0.9f, 1.0f);
  EXPECT_TRUE(routing.done);
  // reset clears both the count and done.
  routing.reset();
  EXPECT_FALSE(routing.done);
  EXPECT_EQ(routing.count, 0u);
}

// Without routing the gain starts at 0. VAD 0.1 is below the threshold 0.6 (sqrt(1) * 0.6), so the
// output is exactly zero. Once 0.9 arrives, the first sample already carries gain 1 - c, which is
// above zero.
TEST(SmoothMixer, WithoutRoutingOutputIsSilentUntilSpeech) {
  SmoothMixer mixer(settings({0, 10'000'000}), kRate, kHop);
  MixerRouting routing = no_routing();
  for (int hop = 0; hop < 3; ++hop) {
    Hop h;
    mixer.process(routing, h.wet, h.dry, 0.1f, 1.0f);
    for (float v : h.dry) ASSERT_EQ(v, 0.0f);
  }
  Hop h;
  mixer.process(routing, h.wet, h.dry, 0.9f, 1.0f);
  EXPECT_NE(h.dry[0], 0.0f);
  EXPECT_EQ(mixer.target_gain(), 1.0f);
}

// n <= hop: the gain lands on its target exactly at the n-th sample and holds it; n > hop:
// it approaches geometrically, hop after hop; n == 0: it follows the decision at once.
TEST(SmoothMixer, GateReachesItsTargetAfterNSamples) {
  struct Case {
    Duration smoothing;
    int n;
  };
  const Case cases[] = {
      {{0, 10'000'000}, 480},  // 10 ms at 48000 Hz: exactly the last sample of the hop
      {{0, 2'083'333}, 100},   // 99.99998 samples round to 100
      {{0, 20'000'000}, 960},  // longer than a hop
      {{0, 0}, 0},
      {{0, 10'000}, 0},  // below half a sample
  };
  for (const Case& c : cases) {
    SmoothMixer mixer(settings(c.smoothing), kRate, kHop);
    ASSERT_EQ(mixer.smoothing_samples(), c.n);
    // c = 0.01^(1/n): n geometric steps would leave 1% of the distance to the target. Exact
    // equality requires the mixer to compute the same float pow.
    const float coefficient = c.n == 0 ? 0.0f : std::pow(0.01f, 1.0f / static_cast<float>(c.n));
    ASSERT_EQ(mixer.smoothing_coefficient(), coefficient);
    MixerRouting routing = no_routing();
    ReferenceGate reference;
    // Speech for three hops, then silence for three.
    for (int hop = 0; hop < 6; ++hop) {
      const bool speech = hop < 3;
      Hop h;
      const Hop original;
      mixer.process(routing, h.wet, h.dry, speech ? 0.9f : 0.1f, 1.0f);
      const std::vector<float> gains = reference.hop(speech ? 1.0f : 0.0f, c.n, coefficient);
      const std::vector<float> blended = blend(original, 0.8f);
      for (std::size_t i = 0; i < kHop; ++i) {
        // Exact equality requires the mixer to form the blend first and then scale it by the gain.
        ASSERT_EQ(h.dry[i], blended[i] * gains[i]) << "n " << c.n << " hop " << hop << " sample " << i;
        ASSERT_EQ(h.wet[i], h.dry[i]);
      }
      EXPECT_EQ(mixer.gain(), reference.gain);
      if (c.n <= static_cast<int>(kHop)) {
        // The target must be held at sample n-1, for example sample 99 when n = 100. On hops 0 and
        // 3 the target has just changed, so sample n-2 must still be short of it.
        const std::size_t reached = c.n == 0 ? 0 : static_cast<std::size_t>(c.n - 1);
        EXPECT_EQ(gains[reached], speech ? 1.0f : 0.0f) << "n " << c.n;
        if (c.n > 1 && (hop == 0 || hop == 3)) {  // hops where the target changed
          EXPECT_NE(gains[reached - 1], speech ? 1.0f : 0.0f) << "n " << c.n;
        }
      } else {
        EXPECT_NE(mixer.gain(), speech ? 1.0f : 0.0f) << "geometric approach never lands within a hop";
      }
    }
  }
}

// Processing sets the wet share to level * max_dry_wet and the threshold to fmax(sqrt(level) *
// 0.6, 0.3); fmax ignores a NaN operand. For example, level 0.81 gives 0.648 and 0.9 * 0.6 = 0.54.
// Before any hop, the threshold equals vad_threshold_max.
TEST(SmoothMixer, LevelSetsWetShareAndSpeechThreshold) {
  struct Case {
    float level, max_dry_wet, dry_wet, threshold;
  };
  const Case cases[] = {
      {1.0f, 1.0f, 1.0f, 0.6f},                                  // wet alone; the larger threshold setting
      {0.25f, 0.8f, 0.2f, 0.3f},                                 // sqrt(0.25) * 0.6 = 0.3 against the low clip 0.3
      {0.16f, 0.8f, 0.128f, 0.3f},                               // 0.4 * 0.6 = 0.24 is clipped to 0.3
      {0.81f, 0.8f, 0.648f, 0.54f}, {-1.0f, 0.8f, -0.8f, 0.3f},  // sqrt of a negative level is NaN: the low clip
  };
  for (const Case& c : cases) {
    DynamicOaConfig s = settings();
    s.max_dry_wet = c.max_dry_wet;
    SmoothMixer mixer(s, kRate, kHop);
    EXPECT_EQ(mixer.hysteresis().threshold(), 0.6f);
    MixerRouting routing = no_routing();
    Hop h;
    const Hop original;
    mixer.process(routing, h.wet, h.dry, 0.95f, c.level);
    EXPECT_EQ(mixer.dry_wet(), c.level * c.max_dry_wet) << c.level;
    EXPECT_FLOAT_EQ(mixer.dry_wet(), c.dry_wet) << c.level;
    EXPECT_EQ(mixer.hysteresis().threshold(), std::fmax(std::sqrt(c.level) * 0.6f, 0.3f)) << c.level;
    EXPECT_FLOAT_EQ(mixer.hysteresis().threshold(), c.threshold) << c.level;
    // A wet share of 1 removes the dry term. VAD 0.95 opens the gate at gain 1 on the first hop,
    // so the output equals the wet input.
    if (c.level == 1.0f && c.max_dry_wet == 1.0f) {
      EXPECT_EQ(h.dry, original.wet);
    }
  }
}

TEST(SmoothMixer, NoticeableLevelChangeClearsTheSpeechDecision) {
  DynamicOaConfig s = settings();
  s.speech_hold_duration = {0, 25'000'000};  // window 6: speech is held while 3 of 6 hops were speech
  SmoothMixer mixer(s, kRate, kHop);
  MixerRouting routing = no_routing();
  Hop h;
  for (int hop = 0; hop < 5; ++hop) mixer.process(routing, h.wet, h.dry, 0.9f, 1.0f);
  // After five speech hops, one quiet hop leaves five of six hops as speech, so speech is still
  // held.
  mixer.process(routing, h.wet, h.dry, 0.1f, 1.0f);
  EXPECT_EQ(mixer.target_gain(), 1.0f) << "held by the window";
  // sqrt(level) * 0.6 within 2^-18 of 0.6: the history stays.
  mixer.process(routing, h.wet, h.dry, 0.1f, std::nextafter(1.0f, 0.0f));
  EXPECT_EQ(mixer.target_gain(), 1.0f);
  // Level 0.9 gives a threshold of about 0.569, far from 0.6. The history is cleared, and the
  // quiet VAD decides silence at once.
  mixer.process(routing, h.wet, h.dry, 0.1f, 0.9f);
  EXPECT_EQ(mixer.target_gain(), 0.0f) << "cleared: the gain heads to 0";
}

TEST(SmoothMixer, ResetSilencesAndClearsTheDecision) {
  SmoothMixer mixer(settings(), kRate, kHop);
  MixerRouting routing = no_routing();
  Hop h;
  mixer.process(routing, h.wet, h.dry, 0.9f, 1.0f);
  ASSERT_EQ(mixer.gain(), 1.0f);
  // reset returns the gain, the target and the hysteresis decision to their starting values.
  mixer.reset();
  EXPECT_EQ(mixer.gain(), 0.0f);
  EXPECT_EQ(mixer.target_gain(), 0.0f);
  EXPECT_FALSE(mixer.hysteresis().decision());
}

TEST(SmoothMixer, UnequalHopsAreAProgrammingError) {
  SmoothMixer mixer(settings(), kRate, kHop);
  MixerRouting routing = no_routing();
  // A 10-sample wet hop with a 9-sample dry hop must throw FatalError.
  std::vector<float> wet(10), dry(9);
  EXPECT_THROW(mixer.process(routing, wet, dry, 0.9f, 1.0f), FatalError);
}

TEST(SmoothMixer, BuiltWithTheEnvironmentOverrides) {
  setenv("NUV_SMOOTH_MIXER_MAX_DRY_WET", "0.5", 1);
  setenv("NUV_SMOOTH_MIXER_SMOOTHING_TIME", "0.02", 1);
  setenv("NUV_SMOOTH_MIXER_VAD_THRESHOLD_MAX", "0.7", 1);
  setenv("NUV_SMOOTH_MIXER_VAD_THRESHOLD_LOW_CLIP", "abc", 1);
  // The overrides are read when smooth_mixer_new builds the mixer. Unsetting them afterwards does
  // not change the values checked below. 0.02 s at 48000 Hz gives 960 samples. "abc" fails to
  // parse, and 0.7 becomes the starting threshold.
  const SmoothMixer mixer = smooth_mixer_new(settings(), kRate, kHop, true).value();
  unsetenv("NUV_SMOOTH_MIXER_MAX_DRY_WET");
  unsetenv("NUV_SMOOTH_MIXER_SMOOTHING_TIME");
  unsetenv("NUV_SMOOTH_MIXER_VAD_THRESHOLD_MAX");
  unsetenv("NUV_SMOOTH_MIXER_VAD_THRESHOLD_LOW_CLIP");
  EXPECT_EQ(mixer.max_dry_wet(), 0.5f);
  EXPECT_EQ(mixer.dry_wet(), 0.5f);
  EXPECT_EQ(mixer.smoothing_samples(), 960);
  EXPECT_EQ(mixer.vad_threshold_max(), 0.7f);
  EXPECT_EQ(mixer.vad_threshold_low_clip(), 0.3f);  // invalid: the model's value
  EXPECT_EQ(mixer.hysteresis().threshold(), 0.7f);

  // With the variables gone, the model values return: a smoothing of {0, 0} gives 0 samples.
  const SmoothMixer plain = smooth_mixer_new(settings(), kRate, kHop, true).value();
  EXPECT_EQ(plain.max_dry_wet(), 0.8f);
  EXPECT_EQ(plain.smoothing_samples(), 0);
}

TEST(MixerRouting, HopsFromTheRoutingDurationAtTheNativeRate) {
  // With no config, the defaults are 10 hops and a threshold of 0.65.
  EXPECT_EQ(make_mixer_routing(nullptr, kRate, kHop, true).hops, 10u);
  EXPECT_EQ(make_mixer_routing(nullptr, kRate, kHop, true).vad_threshold, 0.65f);
  DynamicOaConfig s = settings();
  s.routing_duration = {0, 105'000'000};  // 10.5 hops: away from zero
  s.routing_threshold = 0.7f;
  const MixerRouting r = make_mixer_routing(&s, kRate, kHop, false);
  EXPECT_EQ(r.hops, 11u);
  EXPECT_EQ(r.vad_threshold, 0.7f);
  EXPECT_FALSE(r.enabled);
  // 10^12 seconds is far more hops than 32 bits can hold, so the hop count saturates at
  // 0xFFFFFFFF.
  s.routing_duration = {1'000'000'000'000, 0};
  EXPECT_EQ(make_mixer_routing(&s, kRate, kHop, true).hops, 0xFFFFFFFFu);
}

TEST(SmoothMixer, ProcessDoesNotAllocate) {
  SmoothMixer mixer(settings({0, 20'000'000}), kRate, kHop);
  MixerRouting routing = default_routing();
  Hop h;
  const nuv::testing::AllocationScope scope;
  // The VAD drops to 0.2 on every fourth hop, so the routing count keeps restarting. These 30 hops
  // at level 0.7, plus reset, must not allocate.
  for (int hop = 0; hop < 30; ++hop) mixer.process(routing, h.wet, h.dry, hop % 4 ? 0.9f : 0.2f, 0.7f);
  mixer.reset();
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace nuv::processing
