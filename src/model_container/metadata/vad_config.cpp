/*
 * Decodes a voice-activity detector's defaults as a 32-bit float sensitivity and then two
 * durations, stopping at the first failed read; the optional form reads a tag first.
 */
#include "model_container/metadata/vad_config.h"

namespace nuv {

Decoded<metadata::VadConfig> decode_vad_config(SectionReader& reader) {
  metadata::VadConfig config;
  NUV_TRY(config.sensitivity, reader.read_f32());
  NUV_TRY(config.min_speech_duration, reader.read_duration());
  NUV_TRY(config.speech_hold_duration, reader.read_duration());
  return config;
}

Decoded<std::optional<metadata::VadConfig>> decode_optional_vad_config(SectionReader& reader) {
  return read_optional<metadata::VadConfig>(reader, "Option<VadConfig>", decode_vad_config);
}

}  // namespace nuv
