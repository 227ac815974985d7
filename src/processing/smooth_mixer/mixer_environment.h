#pragma once

#include <optional>

#include "model_container/metadata/dynamic_oa_config.h"

namespace nuv::processing {

// Whether the environment variable is set to valid UTF-8 (any value, the empty string
// included); a value that is not valid UTF-8 counts as unset.
bool environment_variable_present(const char* name);

// The variable's whole value as a finite decimal f32 (parse_decimal_float); nothing when it
// is unset, not valid UTF-8 or not such a number.
std::optional<float> environment_float(const char* name);

// Whether the routing phase runs before the smooth mixer: NUV_DISABLE_SMART_MIXER_ROUTING
// is not present (environment_variable_present).
bool mixer_routing_enabled_by_environment();

// Whether NUV_SKIP_MODEL_POSTPROCESSING is present (environment_variable_present): then the
// pipeline mixes every hop linearly, with or without a smooth mixer.
bool postprocessing_skipped_by_environment();

// `config` with the smooth mixer's environment overrides applied, read in this order:
//   NUV_SMOOTH_MIXER_VAD_THRESHOLD_LOW_CLIP, NUV_SMOOTH_MIXER_VAD_THRESHOLD_MAX,
//   NUV_SMOOTH_MIXER_MAX_DRY_WET, NUV_SMOOTH_MIXER_SMOOTHING_TIME (seconds; must be
//   non-negative and fit a duration).
// A variable that is unset or invalid keeps the model's value. Reads the environment, so it
// belongs to initialisation, never to the audio path.
DynamicOaConfig with_environment_overrides(const DynamicOaConfig& config);

}  // namespace nuv::processing
