/*
 * Decodes the smooth-mixer settings field by field in the stored order, and wraps that decoder as
 * an optional record read behind a one-byte presence tag.
 */
#include "model_container/metadata/dynamic_oa_config.h"

namespace nuv {

Decoded<DynamicOaConfig> decode_dynamic_oa_config(SectionReader& reader) {
  DynamicOaConfig config;
  NUV_TRY(config.smoothing_time, reader.read_duration());
  NUV_TRY(config.min_speech_duration, reader.read_duration());
  NUV_TRY(config.speech_hold_duration, reader.read_duration());
  // The four floats are fixed four-byte values, unlike the varint durations around them.
  NUV_TRY(config.vad_threshold_low_clip, reader.read_f32());
  NUV_TRY(config.vad_threshold_max, reader.read_f32());
  NUV_TRY(config.max_dry_wet, reader.read_f32());
  NUV_TRY(config.routing_threshold, reader.read_f32());
  NUV_TRY(config.routing_duration, reader.read_duration());
  return config;
}

Decoded<std::optional<DynamicOaConfig>> decode_optional_dynamic_oa_config(SectionReader& reader) {
  return read_optional<DynamicOaConfig>(reader, "Option<DynamicOaConfig>", decode_dynamic_oa_config);
}

}  // namespace nuv
