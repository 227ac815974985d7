/*
 * Decodes a CRNN's tree in file order: its settings, then a fixed run of convolution layers each
 * followed by its normalisation, then a GRU and two attention-pool heads. Reads stop at the first
 * error, which is returned while the unique_ptr frees the partial tree.
 */
#include "model_container/network/sorvant_crnn_tree.h"

#include "model_container/records/block_params_decode.h"
#include "model_container/records/layer_params_decode.h"
#include "model_container/records/settings_decode.h"

namespace nuv {

Decoded<SorvantCrnnConfig> decode_sorvant_crnn_config(SectionReader& reader) {
  SorvantCrnnConfig config;
  // The settings are read in this exact order, with the two heads' hidden-layer settings last.
  NUV_TRY(config.segment_frames, reader.read_size());
  NUV_TRY(config.segment_hop, reader.read_size());
  NUV_TRY(config.conv1_channels, reader.read_size());
  NUV_TRY(config.conv2_channels, reader.read_size());
  NUV_TRY(config.conv_channels, reader.read_size());
  NUV_TRY(config.kernel, decode_usize_pair(reader));
  NUV_TRY(config.pool1_size, decode_usize_pair(reader));
  NUV_TRY(config.pool2_size, decode_usize_pair(reader));
  NUV_TRY(config.pool3_size, decode_usize_pair(reader));
  NUV_TRY(config.gru_layers, reader.read_size());
  NUV_TRY(config.gru_hidden, reader.read_size());
  NUV_TRY(config.head1_outputs, reader.read_size());
  NUV_TRY(config.head2_outputs, reader.read_size());
  NUV_TRY(config.head1, decode_hidden_layers_config(reader));
  NUV_TRY(config.head2, decode_hidden_layers_config(reader));
  return config;
}

Decoded<std::unique_ptr<const SorvantCrnnTree>> decode_sorvant_crnn_tree(SectionReader& reader) {
  auto tree = std::make_unique<SorvantCrnnTree>();
  NUV_TRY(tree->config, decode_sorvant_crnn_config(reader));
  SorvantCrnnParams& params = tree->params;
  // Twelve records in a row, without tags: convolution k, then its normalisation.
  for (SorvantConvLayerParams& layer : params.conv_layers) {
    // Convolution and normalisation alternate for each layer, so the loop must read both before
    // moving to the next layer.
    NUV_TRY(layer.conv, decode_conv2d_params(reader));
    NUV_TRY(layer.norm, decode_batch_norm_2d_params(reader));
  }
  // The GRU and the two heads follow the last normalisation with no tag.
  NUV_TRY(params.gru, decode_gru_params(reader));
  NUV_TRY(params.head1, decode_attention_pool_params(reader));
  NUV_TRY(params.head2, decode_attention_pool_params(reader));
  return std::unique_ptr<const SorvantCrnnTree>(std::move(tree));
}

}  // namespace nuv
