/*
 * Decodes the two stored sizes as 64-bit varints and reads that record only when the preceding
 * optional tag byte is 1.
 */
#include "model_container/metadata/streaming_config.h"

namespace nuv {

namespace {

Decoded<StreamingConfig> decode_streaming_config(SectionReader& reader) {
  StreamingConfig config;
  for (std::size_t& size : config.sizes) {
    NUV_TRY(size, reader.read_size());
  }
  return config;
}

}  // namespace

Decoded<std::optional<StreamingConfig>> decode_optional_streaming_config(SectionReader& reader) {
  return read_optional<StreamingConfig>(reader, "Option<StreamingConfig>", decode_streaming_config);
}

}  // namespace nuv
