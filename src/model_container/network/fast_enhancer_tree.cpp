/*
 * Decodes a FastEnhancer's tree in file order: the settings, then the encoder, the RnnFormer and
 * the decoder records. Each run of layers or blocks takes exactly kFastEnhancerSlots tagged slots
 * in the file and is read by one shared helper, whatever the settings' layer counts say, so an
 * absent slot still takes up its tag. Every read stops at the first error, which is passed up
 * unchanged, and the unique_ptr frees the partly filled tree.
 */
#include "model_container/network/fast_enhancer_tree.h"

#include "model_container/records/block_params_decode.h"
#include "model_container/records/layer_params_decode.h"
#include "model_container/records/settings_decode.h"

namespace nuv {

namespace {

// Fills the slots one tag (and record) after the other; the first error.
template <class Record, class Decode>
std::optional<DecodeError> decode_optional_run(SectionReader& reader, std::string_view type_name,
                                               std::array<std::optional<Record>, kFastEnhancerSlots>& slots,
                                               Decode decode) {
  // Every slot reads its tag even after an absent one, so a run always consumes all eight tags. On
  // a bad tag or record, the slots already filled keep their values, but the caller discards them
  // along with the error.
  for (auto& slot : slots) {
    auto decoded = read_optional<Record>(reader, type_name, decode);
    if (!decoded.has_value()) return std::move(decoded).error();
    slot = std::move(decoded).value();
  }
  return std::nullopt;
}

// A decoder layer is two untagged convolution records, conv1 before conv2; decode_optional_run
// reads its tag.
Decoded<DecoderLayerParams> decode_decoder_layer_params(SectionReader& reader) {
  DecoderLayerParams layer;
  NUV_TRY(layer.conv1, decode_conv2d_norm_act_params(reader));
  NUV_TRY(layer.conv2, decode_conv2d_norm_act_params(reader));
  return layer;
}

}  // namespace

Decoded<FastEnhancerConfig> decode_fast_enhancer_config(SectionReader& reader) {
  FastEnhancerConfig c;
  // The list order is the file order, so moving an entry reads every later size into the wrong
  // field.
  for (std::size_t* size : {&c.fft_size, &c.channels, &c.io_kernel, &c.fstride, &c.decoder_kernel, &c.decoder_layers,
                            &c.encoder_kernel, &c.lookahead, &c.encoder_layers, &c.lookahead_layers, &c.window_frames,
                            &c.rnnformer_blocks, &c.rnnformer_channels, &c.rnnformer_bins, &c.ffn_size}) {
    NUV_TRY(*size, reader.read_size());
  }
  // The activation is the last setting, read after all fifteen sizes.
  NUV_TRY(c.activation, decode_activation(reader));
  return c;
}

Decoded<FastEnhancerEncoderParams> decode_fast_enhancer_encoder_params(SectionReader& reader) {
  FastEnhancerEncoderParams encoder;
  // This size is stored ahead of the input convolution and must be read to reach it.
  NUV_TRY(encoder.spare_size, reader.read_size());
  NUV_TRY(encoder.input, decode_conv2d_norm_act_params(reader));
  if (auto error =
          decode_optional_run(reader, "Option<Conv2dNormActParams>", encoder.layers, decode_conv2d_norm_act_params)) {
    return unexpected(*error);
  }
  return encoder;
}

Decoded<RnnFormerBlockParams> decode_rnnformer_block_params(SectionReader& reader) {
  RnnFormerBlockParams block;
  NUV_TRY(block.gru, decode_gru_params(reader));
  for (LinearParams* layer : {&block.gru_out, &block.ffn_in, &block.ffn_out, &block.block_out}) {
    NUV_TRY(*layer, decode_linear_params(reader));
  }
  return block;
}

Decoded<RnnFormerParams> decode_rnnformer_params(SectionReader& reader) {
  RnnFormerParams rnnformer;
  NUV_TRY(rnnformer.linear_in, decode_linear_params(reader));
  NUV_TRY(rnnformer.linear_out, decode_linear_params(reader));
  NUV_TRY(rnnformer.conv_in, decode_conv2d_norm_act_params(reader));
  NUV_TRY(rnnformer.conv_out, decode_conv2d_norm_act_params(reader));
  // Here spare_size sits between the fixed layers and the block slots, while in the encoder and
  // decoder it comes first.
  NUV_TRY(rnnformer.spare_size, reader.read_size());
  if (auto error = decode_optional_run(reader, "Option<RnnFormerBlockParams>", rnnformer.blocks,
                                       decode_rnnformer_block_params)) {
    return unexpected(*error);
  }
  return rnnformer;
}

Decoded<FastEnhancerDecoderParams> decode_fast_enhancer_decoder_params(SectionReader& reader) {
  FastEnhancerDecoderParams decoder;
  NUV_TRY(decoder.spare_size, reader.read_size());
  NUV_TRY(decoder.merge, decode_conv2d_norm_act_params(reader));
  NUV_TRY(decoder.output, decode_conv2d_norm_act_params(reader));
  if (auto error =
          decode_optional_run(reader, "Option<DecoderLayerParams>", decoder.layers, decode_decoder_layer_params)) {
    return unexpected(*error);
  }
  return decoder;
}

Decoded<std::unique_ptr<const FastEnhancerTree>> decode_fast_enhancer_tree(SectionReader& reader) {
  // Decoded in place: the tree is the one allocation.
  auto tree = std::make_unique<FastEnhancerTree>();
  NUV_TRY(tree->config, decode_fast_enhancer_config(reader));
  NUV_TRY(tree->params.encoder, decode_fast_enhancer_encoder_params(reader));
  NUV_TRY(tree->params.rnnformer, decode_rnnformer_params(reader));
  NUV_TRY(tree->params.decoder, decode_fast_enhancer_decoder_params(reader));
  return std::unique_ptr<const FastEnhancerTree>(std::move(tree));
}

}  // namespace nuv
