#pragma once

#include <optional>

#include "model_container/container/deserialization/duration.h"
#include "model_container/container/deserialization/section_reader.h"

namespace nuv {

// Settings of the processing core's smooth mixer; only models that carry this
// record get the mixer.
struct DynamicOaConfig {
  Duration smoothing_time;
  Duration min_speech_duration;
  Duration speech_hold_duration;
  float vad_threshold_low_clip = 0.0f;
  float vad_threshold_max = 0.0f;
  float max_dry_wet = 0.0f;
  float routing_threshold = 0.0f;
  Duration routing_duration;

  bool operator==(const DynamicOaConfig&) const = default;
};

// The eight fields in the order above.
Decoded<std::optional<DynamicOaConfig>> decode_optional_dynamic_oa_config(SectionReader& reader);
Decoded<DynamicOaConfig> decode_dynamic_oa_config(SectionReader& reader);

}  // namespace nuv
