#pragma once

// One table of smooth-mixer settings for the processor tests: what a model may store, the
// mixer's variables set while the processor is made and initialised, and whether the mixer
// can work with the settings that result.

#include <cstdlib>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "model_container/metadata/dynamic_oa_config.h"

namespace nuv::testing {

// Variables and their values.
using MixerEnvironment = std::vector<std::pair<const char*, const char*>>;

struct MixerSettingsCase {
  const char* name;
  float vad_threshold_low_clip;
  float vad_threshold_max;
  float max_dry_wet;
  float routing_threshold;
  MixerEnvironment environment;
  bool usable;
};

// The mixer's variables that override a model's values.
inline constexpr const char* kMixerVariables[] = {"NUV_SMOOTH_MIXER_VAD_THRESHOLD_LOW_CLIP",
                                                  "NUV_SMOOTH_MIXER_VAD_THRESHOLD_MAX", "NUV_SMOOTH_MIXER_MAX_DRY_WET",
                                                  "NUV_SMOOTH_MIXER_SMOOTHING_TIME"};

// Sets `environment` over none of the mixer's variables; unsets them all when it goes.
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
  const char* low_clip = kMixerVariables[0];
  const char* threshold_max = kMixerVariables[1];
  const char* max_dry_wet = kMixerVariables[2];
  return {
      {"finite", 0.0f, 0.001f, 0.9f, 0.0f, {}, true},
      // The larger of the two thresholds, ignoring a NaN, rules at every level.
      {"NaN threshold max", 0.0f, kNaN, 0.9f, 0.0f, {}, true},
      {"NaN low clip", kNaN, 0.001f, 0.9f, 0.0f, {}, true},
      {"-inf low clip", -kInf, 0.001f, 0.9f, 0.0f, {}, true},
      {"-inf threshold max", 0.0f, -kInf, 0.9f, 0.0f, {}, true},
      {"NaN threshold max, -inf low clip", -kInf, kNaN, 0.9f, 0.0f, {}, true},
      {"-inf routing threshold", 0.0f, 0.001f, 0.9f, -kInf, {}, true},
      // Silence, NaN or routing for good.
      {"both thresholds NaN", kNaN, kNaN, 0.9f, 0.0f, {}, false},
      {"+inf threshold max", 0.0f, kInf, 0.9f, 0.0f, {}, false},
      {"+inf low clip", kInf, 0.001f, 0.9f, 0.0f, {}, false},
      {"NaN wet share", 0.0f, 0.001f, kNaN, 0.0f, {}, false},
      {"+inf wet share", 0.0f, 0.001f, kInf, 0.0f, {}, false},
      {"-inf wet share", 0.0f, 0.001f, -kInf, 0.0f, {}, false},
      {"NaN routing threshold", 0.0f, 0.001f, 0.9f, kNaN, {}, false},
      {"+inf routing threshold", 0.0f, 0.001f, 0.9f, kInf, {}, false},
      // A variable that overrides a value is judged in its place.
      {"NaN wet share overridden", 0.0f, 0.001f, kNaN, 0.0f, {{max_dry_wet, "0.5"}}, true},
      {"+inf threshold max overridden", 0.0f, kInf, 0.9f, 0.0f, {{threshold_max, "0.001"}}, true},
      {"+inf low clip overridden", kInf, 0.001f, 0.9f, 0.0f, {{low_clip, "-0.5"}}, true},
      {"both thresholds NaN, low clip overridden", kNaN, kNaN, 0.9f, 0.0f, {{low_clip, "0"}}, true},
      {"+inf threshold max, low clip overridden", 0.0f, kInf, 0.9f, 0.0f, {{low_clip, "0"}}, false},
      {"finite wet share overridden, NaN routing threshold", 0.0f, 0.001f, 0.9f, kNaN, {{max_dry_wet, "0.5"}}, false},
      {"NaN wet share, a variable that is no number", 0.0f, 0.001f, kNaN, 0.0f, {{max_dry_wet, "inf"}}, false},
  };
}

}  // namespace nuv::testing
