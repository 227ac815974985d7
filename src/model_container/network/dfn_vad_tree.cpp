/*
 * Decodes the voice-activity network's tree. It reads the leading settings shared with the
 * enhancer, three more sizes and the head's untagged settings, then the input filterbank, the
 * encoder and the head, stopping at the first failed read.
 */
#include "model_container/network/dfn_vad_tree.h"

#include "model_container/network/dfn_leading_settings.h"
#include "model_container/records/block_params_decode.h"
#include "model_container/records/settings_decode.h"
#include "model_container/records/tensor_record.h"

namespace nuv {

Decoded<DfnVadConfig> decode_dfn_vad_network_config(SectionReader& reader) {
  NUV_TRY(DfnVadConfig config, decode_dfn_leading_settings<DfnVadConfig>(reader));
  NUV_TRY(config.embedding_size, reader.read_size());
  NUV_TRY(config.encoder_gru_layers, reader.read_size());
  NUV_TRY(config.linear_groups, reader.read_size());
  // This is read without an Option tag, unlike DfnConfig's vad, because this network always has
  // its head.
  NUV_TRY(config.vad, decode_dfn_vad_config(reader));
  return config;
}

Decoded<std::unique_ptr<const DfnVadTree>> decode_dfn_vad_tree(SectionReader& reader) {
  auto tree = std::make_unique<DfnVadTree>();
  NUV_TRY(tree->config, decode_dfn_vad_network_config(reader));
  NUV_TRY(tree->params.erb_filterbank, decode_tensor(reader));
  NUV_TRY(tree->params.encoder, decode_dfn_encoder_params(reader));
  NUV_TRY(tree->params.vad_decoder, decode_vad_decoder_params(reader));
  return std::unique_ptr<const DfnVadTree>(std::move(tree));
}

}  // namespace nuv
