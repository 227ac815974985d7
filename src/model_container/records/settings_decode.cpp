/*
 * Decodes small settings values: activations as variant indices, optional sizes, and pairs and
 * triples of sizes. It also decodes an attention-pooling head's settings, which compose these in
 * file order.
 */
#include "model_container/records/settings_decode.h"

namespace nuv {

Decoded<Activation> decode_activation(SectionReader& reader) {
  // read_variant_index rejects indices of kActivationCount or more, so the cast only sees valid
  // enum positions.
  NUV_TRY(const std::uint32_t index, reader.read_variant_index(kActivationCount, "Activation"));
  return static_cast<Activation>(index);
}

Decoded<std::optional<Activation>> decode_optional_activation(SectionReader& reader) {
  return read_optional<Activation>(reader, "Option<Activation>", decode_activation);
}

Decoded<std::optional<std::size_t>> decode_optional_usize(SectionReader& reader) {
  // The lambda adapts read_size to the decode-function shape that read_optional takes.
  return read_optional<std::size_t>(reader, "Option<usize>", [](SectionReader& r) { return r.read_size(); });
}

Decoded<std::array<std::optional<std::size_t>, 3>> decode_optional_usize_triple(SectionReader& reader) {
  std::array<std::optional<std::size_t>, 3> sizes;
  // Each of the three is its own tag and size, so three absent sizes take three tag bytes.
  for (auto& size : sizes) {
    NUV_TRY(size, decode_optional_usize(reader));
  }
  return sizes;
}

Decoded<SizePair> decode_usize_pair(SectionReader& reader) {
  SizePair pair{};
  // pair[0] is the first stored value; which axis it means is up to the record holding the pair.
  NUV_TRY(pair[0], reader.read_size());
  NUV_TRY(pair[1], reader.read_size());
  return pair;
}

Decoded<AttentionPoolConfig> decode_hidden_layers_config(SectionReader& reader) {
  AttentionPoolConfig config;
  NUV_TRY(config.hidden_sizes, decode_optional_usize_triple(reader));
  NUV_TRY(config.hidden_activation, decode_activation(reader));
  NUV_TRY(config.output_activation, decode_activation(reader));
  // The temperature is read as a 32-bit float and is not checked here.
  NUV_TRY(config.temperature, reader.read_f32());
  return config;
}

}  // namespace nuv
