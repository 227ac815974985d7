/*
 * Checks with_environment_overrides, which copies a DynamicOaConfig and replaces the low clip, the
 * threshold max, the max dry/wet share and the smoothing time with values from four environment
 * variables when they parse. Values that fail to parse leave the given field as it was. Also
 * checks environment_variable_present, which counts a variable only when its value is valid UTF-8.
 * The fixture unsets all four variables before and after each test, so no setting leaks into
 * another test.
 */
#include "processing/smooth_mixer/mixer_environment.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace nuv::processing {
namespace {

constexpr const char* kLowClip = "NUV_SMOOTH_MIXER_VAD_THRESHOLD_LOW_CLIP";
constexpr const char* kThresholdMax = "NUV_SMOOTH_MIXER_VAD_THRESHOLD_MAX";
constexpr const char* kMaxDryWet = "NUV_SMOOTH_MIXER_MAX_DRY_WET";
constexpr const char* kSmoothing = "NUV_SMOOTH_MIXER_SMOOTHING_TIME";

class MixerEnvironment : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    for (const char* name : {kLowClip, kThresholdMax, kMaxDryWet, kSmoothing}) unsetenv(name);
  }
  // Distinct values for the four overridable fields, so each test can tell an override from the
  // value passed in.
  static DynamicOaConfig model() {
    DynamicOaConfig c;
    c.smoothing_time = {0, 10'000'000};
    c.vad_threshold_low_clip = 0.2f;
    c.vad_threshold_max = 0.6f;
    c.max_dry_wet = 0.9f;
    return c;
  }
};

TEST_F(MixerEnvironment, UnsetKeepsTheModelValues) {
  const DynamicOaConfig out = with_environment_overrides(model());
  EXPECT_EQ(out.vad_threshold_low_clip, 0.2f);
  EXPECT_EQ(out.vad_threshold_max, 0.6f);
  EXPECT_EQ(out.max_dry_wet, 0.9f);
  EXPECT_EQ(out.smoothing_time, (Duration{0, 10'000'000}));
}

TEST_F(MixerEnvironment, ValidValuesOverride) {
  setenv(kLowClip, "0.1", 1);
  // Exponent form and negative values are taken for the thresholds; no range is enforced on them
  // here.
  setenv(kThresholdMax, "-2.5e-1", 1);
  setenv(kMaxDryWet, "0.5", 1);
  // Smoothing time is read in seconds and split into whole seconds and nanoseconds: "1.5" becomes
  // {1, 500'000'000}.
  setenv(kSmoothing, "1.5", 1);
  const DynamicOaConfig out = with_environment_overrides(model());
  EXPECT_EQ(out.vad_threshold_low_clip, 0.1f);
  EXPECT_EQ(out.vad_threshold_max, -0.25f);
  EXPECT_EQ(out.max_dry_wet, 0.5f);
  EXPECT_EQ(out.smoothing_time, (Duration{1, 500'000'000}));
  EXPECT_EQ(out.speech_hold_duration, model().speech_hold_duration);  // untouched fields stay
}

TEST_F(MixerEnvironment, InvalidValuesKeepTheModelValues) {
  // Only the trailing 0xff byte makes this invalid, as invalid UTF-8, even though "0.5" before it
  // parses.
  const std::string not_utf8 = "0.5\xff";
  for (const std::string& value :
       {std::string(""), std::string("abc"), std::string(" 0.5"), std::string("0.5 "), std::string("nan"),
        std::string("inf"), std::string("1e39"), std::string("0,5"), not_utf8}) {
    // All four variables get the same bad value at once, so one pass checks each field's fallback.
    for (const char* name : {kLowClip, kThresholdMax, kMaxDryWet, kSmoothing}) setenv(name, value.c_str(), 1);
    const DynamicOaConfig out = with_environment_overrides(model());
    EXPECT_EQ(out.vad_threshold_low_clip, 0.2f) << value;
    EXPECT_EQ(out.vad_threshold_max, 0.6f) << value;
    EXPECT_EQ(out.max_dry_wet, 0.9f) << value;
    EXPECT_EQ(out.smoothing_time, (Duration{0, 10'000'000})) << value;
  }
}

TEST_F(MixerEnvironment, SmoothingTimeMustBeANonNegativeDuration) {
  // These strings parse as floats but are refused for the smoothing time: one is negative and two
  // are huge. The model's 10 ms stays in each case.
  for (const char* value : {"-0.01", "1e20", "3e38"}) {
    setenv(kSmoothing, value, 1);
    EXPECT_EQ(with_environment_overrides(model()).smoothing_time, (Duration{0, 10'000'000})) << value;
  }
  setenv(kSmoothing, "0", 1);
  EXPECT_EQ(with_environment_overrides(model()).smoothing_time, (Duration{0, 0}));
  // Negative zero is not below zero, so "-0" is accepted and gives a zero duration.
  setenv(kSmoothing, "-0", 1);
  EXPECT_EQ(with_environment_overrides(model()).smoothing_time, (Duration{0, 0}));
}

TEST(EnvironmentVariablePresent, AnyValidUtf8CountsEvenEmpty) {
  constexpr const char* kName = "NUV_TEST_PRESENCE_FLAG";
  unsetenv(kName);
  // A name that is not set counts as absent.
  EXPECT_FALSE(environment_variable_present(kName));
  setenv(kName, "", 1);
  // An empty value still counts as present.
  EXPECT_TRUE(environment_variable_present(kName));
  setenv(kName, "gr\xc3\xbc\xc3\x9f", 1);  // "grüß"
  EXPECT_TRUE(environment_variable_present(kName));
  // Each sequence fails UTF-8 decoding, so the variable counts as absent although setenv has set
  // it.
  for (const char* bad : {"\xff", "\xc3", "\xc0\xaf", "\xed\xa0\x80", "\xf4\x90\x80\x80"}) {
    setenv(kName, bad, 1);  // stray byte, truncated, overlong, surrogate, above U+10FFFF
    EXPECT_FALSE(environment_variable_present(kName));
  }
  unsetenv(kName);
}

}  // namespace
}  // namespace nuv::processing
