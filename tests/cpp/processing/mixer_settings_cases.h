#pragma once

// One table of smooth-mixer settings for the processor tests: what a model may store, the
// mixing variables set while the processor is made and initialised, whether the model's
// runner gives a voice-activity value, and how the processor then mixes: through the smooth
// mixer, linearly (the mixer does not run, so its settings do not count), or not at all
// (refused when it is made).

#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "model_container/metadata/dynamic_oa_config.h"

namespace nuv::testing {

// Variables and their values.
using MixerEnvironment = std::vector<std::pair<const char*, const char*>>;

enum class Mixing { Smooth, Linear, Refused };

struct MixerSettingsCase {
  const char* name;
  float vad_threshold_low_clip;
  float vad_threshold_max;
  float max_dry_wet;
  float routing_threshold;
  MixerEnvironment environment;
  Mixing mixing;
  bool voice_activity = true;  // the runner gives a voice-activity value
};

// The mixer's variables that override a model's values, then the pipeline's mixing switches.
inline constexpr const char* kMixerVariables[] = {
    "NUV_SMOOTH_MIXER_VAD_THRESHOLD_LOW_CLIP", "NUV_SMOOTH_MIXER_VAD_THRESHOLD_MAX", "NUV_SMOOTH_MIXER_MAX_DRY_WET",
    "NUV_SMOOTH_MIXER_SMOOTHING_TIME",         "NUV_DISABLE_SMART_MIXER_ROUTING",    "NUV_SKIP_MODEL_POSTPROCESSING"};

// Sets `environment` over none of the mixing variables; unsets them all when it goes.
class MixerEnvironmentScope {
 public:
  explicit MixerEnvironmentScope(const MixerEnvironment& environment) {
    clear();
    for (const auto& [name, value] : environment) ::setenv(name, value, 1);
  }
  ~MixerEnvironmentScope() { clear(); }
  MixerEnvironmentScope(const MixerEnvironmentScope&) = delete;
  MixerEnvironmentScope& operator=(const MixerEnvironmentScope&) = delete;

  static void clear() {
    for (const char* name : kMixerVariables) ::unsetenv(name);
  }
};

// The case's settings, with durations under which the decision follows each hop's
// probability, the gain follows the decision within 1 ms, and routing ends at the first
// hop whose probability is above the routing threshold.
inline DynamicOaConfig mixer_settings(const MixerSettingsCase& c) {
  DynamicOaConfig settings;
  settings.smoothing_time = {0, 1'000'000};
  settings.vad_threshold_low_clip = c.vad_threshold_low_clip;
  settings.vad_threshold_max = c.vad_threshold_max;
  settings.max_dry_wet = c.max_dry_wet;
  settings.routing_threshold = c.routing_threshold;
  return settings;
}

// The thresholds lie below the probabilities of the test models' voice-activity heads, so
// that where the mixer works, it decides speech and its output is not silent.
inline std::vector<MixerSettingsCase> mixer_settings_cases() {
  constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
  constexpr float kInf = std::numeric_limits<float>::infinity();
  constexpr Mixing kSmooth = Mixing::Smooth;
  constexpr Mixing kLinear = Mixing::Linear;
  constexpr Mixing kRefused = Mixing::Refused;
  constexpr bool kNoVoiceActivity = false;
  const char* low_clip = kMixerVariables[0];
  const char* threshold_max = kMixerVariables[1];
  const char* max_dry_wet = kMixerVariables[2];
  const char* routing_off = kMixerVariables[4];
  const char* skip = kMixerVariables[5];
  return {
      {"finite", 0.0f, 0.001f, 0.9f, 0.0f, {}, kSmooth},
      // The larger of the two thresholds, ignoring a NaN, rules at every level.
      {"NaN threshold max", 0.0f, kNaN, 0.9f, 0.0f, {}, kSmooth},
      {"NaN low clip", kNaN, 0.001f, 0.9f, 0.0f, {}, kSmooth},
      {"-inf low clip", -kInf, 0.001f, 0.9f, 0.0f, {}, kSmooth},
      {"-inf threshold max", 0.0f, -kInf, 0.9f, 0.0f, {}, kSmooth},
      {"NaN threshold max, -inf low clip", -kInf, kNaN, 0.9f, 0.0f, {}, kSmooth},
      {"-inf routing threshold", 0.0f, 0.001f, 0.9f, -kInf, {}, kSmooth},
      // Silence, NaN or routing for good.
      {"both thresholds NaN", kNaN, kNaN, 0.9f, 0.0f, {}, kRefused},
      {"+inf threshold max", 0.0f, kInf, 0.9f, 0.0f, {}, kRefused},
      {"+inf low clip", kInf, 0.001f, 0.9f, 0.0f, {}, kRefused},
      {"NaN wet share", 0.0f, 0.001f, kNaN, 0.0f, {}, kRefused},
      {"+inf wet share", 0.0f, 0.001f, kInf, 0.0f, {}, kRefused},
      {"-inf wet share", 0.0f, 0.001f, -kInf, 0.0f, {}, kRefused},
      {"NaN routing threshold", 0.0f, 0.001f, 0.9f, kNaN, {}, kRefused},
      {"+inf routing threshold", 0.0f, 0.001f, 0.9f, kInf, {}, kRefused},
      // A variable that overrides a value is judged in its place.
      {"NaN wet share overridden", 0.0f, 0.001f, kNaN, 0.0f, {{max_dry_wet, "0.5"}}, kSmooth},
      {"+inf threshold max overridden", 0.0f, kInf, 0.9f, 0.0f, {{threshold_max, "0.001"}}, kSmooth},
      {"+inf low clip overridden", kInf, 0.001f, 0.9f, 0.0f, {{low_clip, "-0.5"}}, kSmooth},
      {"both thresholds NaN, low clip overridden", kNaN, kNaN, 0.9f, 0.0f, {{low_clip, "0"}}, kSmooth},
      {"+inf threshold max, low clip overridden", 0.0f, kInf, 0.9f, 0.0f, {{low_clip, "0"}}, kRefused},
      {"finite wet share overridden, NaN routing threshold",
       0.0f,
       0.001f,
       0.9f,
       kNaN,
       {{max_dry_wet, "0.5"}},
       kRefused},
      {"NaN wet share, a variable that is no number", 0.0f, 0.001f, kNaN, 0.0f, {{max_dry_wet, "inf"}}, kRefused},
      // Without routing the mixer runs from the first hop and never reads the routing
      // threshold; the other settings still count.
      {"NaN routing threshold, routing off", 0.0f, 0.001f, 0.9f, kNaN, {{routing_off, ""}}, kSmooth},
      {"+inf routing threshold, routing off", 0.0f, 0.001f, 0.9f, kInf, {{routing_off, "1"}}, kSmooth},
      {"NaN wet share, routing off", 0.0f, 0.001f, kNaN, 0.0f, {{routing_off, ""}}, kRefused},
      {"+inf threshold max, routing off", 0.0f, kInf, 0.9f, kNaN, {{routing_off, ""}}, kRefused},
      // With postprocessing skipped every hop is mixed linearly: the mixer never runs.
      {"NaN wet share, postprocessing skipped", 0.0f, 0.001f, kNaN, 0.0f, {{skip, ""}}, kLinear},
      {"NaN routing threshold, postprocessing skipped", 0.0f, 0.001f, 0.9f, kNaN, {{skip, "1"}}, kLinear},
      {"nothing finite, postprocessing skipped, routing off",
       kNaN,
       kInf,
       -kInf,
       kInf,
       {{skip, ""}, {routing_off, ""}},
       kLinear},
      // A runner that gives no voice-activity value has its hops mixed linearly.
      {"finite, no voice activity", 0.0f, 0.001f, 0.9f, 0.0f, {}, kLinear, kNoVoiceActivity},
      {"NaN wet share, no voice activity", 0.0f, 0.001f, kNaN, 0.0f, {}, kLinear, kNoVoiceActivity},
      {"nothing finite, no voice activity", kInf, kNaN, kNaN, kNaN, {}, kLinear, kNoVoiceActivity},
  };
}

}  // namespace nuv::testing
