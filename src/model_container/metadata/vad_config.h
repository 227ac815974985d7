#pragma once

#include <optional>

#include "model_container/container/deserialization/duration.h"
#include "model_container/container/deserialization/section_reader.h"

namespace nuv::metadata {

// The voice-activity detector's defaults (kept, unused, with enhancement models).
struct VadConfig {
  float sensitivity = 0.0f;
  Duration min_speech_duration;
  Duration speech_hold_duration;

  bool operator==(const VadConfig&) const = default;
};

}  // namespace nuv::metadata

namespace nuv {

// sensitivity (f32), min_speech_duration, speech_hold_duration (durations).
Decoded<metadata::VadConfig> decode_vad_config(SectionReader& reader);
Decoded<std::optional<metadata::VadConfig>> decode_optional_vad_config(SectionReader& reader);

}  // namespace nuv
