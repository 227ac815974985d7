/*
 * Decodes the U-Net analysis network's tree. It reads the settings, then an unused size, three
 * tagged encoder stage slots, an untagged bottleneck, the frequency projection and two
 * attention-pool heads, all in file order and stopping at the first error.
 */
#include "model_container/network/lumeq_unet_tree.h"

#include "model_container/records/block_params_decode.h"
#include "model_container/records/layer_params_decode.h"
#include "model_container/records/settings_decode.h"

namespace nuv {

Decoded<LumeqUnetConfig> decode_lumeq_unet_config(SectionReader& reader) {
  LumeqUnetConfig config;
  NUV_TRY(config.fft_size, reader.read_size());
  NUV_TRY(config.spare_size, reader.read_size());
  NUV_TRY(config.base_channels, reader.read_size());
  NUV_TRY(config.kernel, decode_usize_pair(reader));
  NUV_TRY(config.num_stages, reader.read_size());
  NUV_TRY(config.head1_outputs, reader.read_size());
  NUV_TRY(config.head2_outputs, reader.read_size());
  NUV_TRY(config.head1, decode_hidden_layers_config(reader));
  NUV_TRY(config.head2, decode_hidden_layers_config(reader));
  return config;
}

Decoded<std::unique_ptr<const LumeqUnetTree>> decode_lumeq_unet_tree(SectionReader& reader) {
  auto tree = std::make_unique<LumeqUnetTree>();
  NUV_TRY(tree->config, decode_lumeq_unet_config(reader));
  LumeqUnetParams& params = tree->params;
  NUV_TRY(params.encoder_spare_size, reader.read_size());
  // All kLumeqUnetStageSlots tags are read whatever num_stages says; an absent stage still
  // consumes its tag, and the settings are not checked against the stages present here.
  for (std::optional<UnetEncoderStageParams>& stage : params.stages) {
    NUV_TRY(stage, read_optional<UnetEncoderStageParams>(reader, "Option<UnetEncoderStageParams>",
                                                         decode_unet_encoder_stage_params));
  }
  // The bottleneck has the same record shape as a stage but no tag.
  NUV_TRY(params.bottleneck, decode_unet_encoder_stage_params(reader));
  NUV_TRY(params.projection, decode_linear_params(reader));
  NUV_TRY(params.head1, decode_attention_pool_params(reader));
  NUV_TRY(params.head2, decode_attention_pool_params(reader));
  return std::unique_ptr<const LumeqUnetTree>(std::move(tree));
}

}  // namespace nuv
