/*
 * Decodes the block records of the parameter trees from their fields in file order, plus a few
 * settings records. The blocks are convolution blocks, grouped linear layers, GRUs, the
 * DeepFilterNet encoder and voice-activity head, attention-pooling heads and U-Net encoder stages.
 * Tensor work is left to the layer decoders, and these functions compose them. Fixed-size arrays
 * of slots go through decode_run, which stops at the first error. Optional records are wrapped
 * with read_optional and a type name used in its tag error.
 */
#include "model_container/records/block_params_decode.h"

#include "model_container/records/layer_params_decode.h"
#include "model_container/records/settings_decode.h"
#include "model_container/records/tensor_record.h"

namespace nuv {

namespace {

// N values one after the other, each by `decode`, into `slots`; the first error.
template <class Slots, class Decode>
std::optional<DecodeError> decode_run(SectionReader& reader, Slots& slots, Decode decode) {
  // Every slot of the array is filled in index order, so N is the array's size, not a count from
  // the file. For example, the eight slots of GroupedLinearParams read eight optional records even
  // when groups is 2.
  for (auto& slot : slots) {
    auto decoded = decode(reader);
    // Slots filled before the error keep their values; the caller drops the whole record, which
    // releases them.
    if (!decoded.has_value()) return std::move(decoded).error();
    slot = std::move(decoded).value();
  }
  // nullopt means every slot decoded.
  return std::nullopt;
}

}  // namespace

Decoded<Conv2dNormActParams> decode_conv2d_norm_act_params(SectionReader& reader) {
  Conv2dNormActParams block;
  NUV_TRY(block.conv, decode_conv2d_params(reader));
  // separable and norm are each a tag and, when present, a record; their presence does not decide
  // whether the block uses them.
  NUV_TRY(block.separable, decode_optional_conv2d_params(reader));
  NUV_TRY(block.norm, decode_optional_batch_norm_2d_params(reader));
  return block;
}

Decoded<std::optional<Conv2dNormActParams>> decode_optional_conv2d_norm_act_params(SectionReader& reader) {
  return read_optional<Conv2dNormActParams>(reader, "Option<Conv2dNormActParams>", decode_conv2d_norm_act_params);
}

Decoded<GroupedLinearParams> decode_grouped_linear_params(SectionReader& reader) {
  GroupedLinearParams params;
  NUV_TRY(params.groups, reader.read_size());
  // decode_run returns an optional error rather than a Decoded, so it is rewrapped with unexpected
  // instead of going through NUV_TRY.
  if (auto error = decode_run(reader, params.layers, decode_optional_linear_params)) {
    return unexpected(*error);
  }
  return params;
}

Decoded<std::optional<GroupedLinearParams>> decode_optional_grouped_linear_params(SectionReader& reader) {
  return read_optional<GroupedLinearParams>(reader, "Option<GroupedLinearParams>", decode_grouped_linear_params);
}

Decoded<GruLayerParams> decode_gru_layer_params(SectionReader& reader) {
  GruLayerParams layer;
  NUV_TRY(layer.weight_ih, decode_tensor(reader));
  NUV_TRY(layer.weight_hh, decode_tensor(reader));
  NUV_TRY(layer.bias_ih, decode_optional_tensor(reader));
  NUV_TRY(layer.bias_hh, decode_optional_tensor(reader));
  return layer;
}

Decoded<GruParams> decode_gru_params(SectionReader& reader) {
  GruParams params;
  NUV_TRY(params.num_layers, reader.read_size());
  // The lambda binds the type name for the tag error, since decode_run passes its decode only the
  // reader.
  const auto decode_optional_layer = [](SectionReader& r) {
    return read_optional<GruLayerParams>(r, "Option<GruLayerParams>", decode_gru_layer_params);
  };
  // All four layer slots are read whatever num_layers says; with num_layers 2 and slots 2 and 3
  // absent, those two still cost a tag byte each.
  if (auto error = decode_run(reader, params.layers, decode_optional_layer)) {
    return unexpected(*error);
  }
  return params;
}

Decoded<SqueezedGruParams> decode_squeezed_gru_params(SectionReader& reader) {
  SqueezedGruParams params;
  NUV_TRY(params.input_layer, decode_grouped_linear_params(reader));
  NUV_TRY(params.gru, decode_gru_params(reader));
  NUV_TRY(params.output_layer, decode_optional_grouped_linear_params(reader));
  return params;
}

Decoded<DfnEncoderParams> decode_dfn_encoder_params(SectionReader& reader) {
  DfnEncoderParams encoder;
  // Four ERB blocks, then two spectrum blocks; these are plain records, not optional, so neither
  // run has tag bytes.
  if (auto error = decode_run(reader, encoder.erb_blocks, decode_conv2d_norm_act_params)) {
    return unexpected(*error);
  }
  if (auto error = decode_run(reader, encoder.spec_blocks, decode_conv2d_norm_act_params)) {
    return unexpected(*error);
  }
  NUV_TRY(encoder.spec_embedding, decode_grouped_linear_params(reader));
  NUV_TRY(encoder.gru, decode_squeezed_gru_params(reader));
  return encoder;
}

Decoded<VadDecoderParams> decode_vad_decoder_params(SectionReader& reader) {
  VadDecoderParams head;
  NUV_TRY(head.input_block, decode_conv2d_norm_act_params(reader));
  NUV_TRY(head.feature_layer, decode_linear_params(reader));
  NUV_TRY(head.channel_layer, decode_linear_params(reader));
  // block_count is kept as stored; the four optional slots after it are read regardless.
  NUV_TRY(head.block_count, reader.read_size());
  if (auto error = decode_run(reader, head.extra_blocks, decode_optional_conv2d_norm_act_params)) {
    return unexpected(*error);
  }
  return head;
}

Decoded<deep_filter_net::VadConfig> decode_dfn_vad_config(SectionReader& reader) {
  deep_filter_net::VadConfig config;
  NUV_TRY(config.spare_size, reader.read_size());
  NUV_TRY(config.channels, reader.read_size());
  // The kernel is two sizes, [time, frequency] for this head.
  NUV_TRY(config.kernel, decode_usize_pair(reader));
  NUV_TRY(config.extra_blocks, reader.read_size());
  NUV_TRY(config.lookahead, reader.read_size());
  return config;
}

Decoded<std::optional<deep_filter_net::VadConfig>> decode_optional_dfn_vad_config(SectionReader& reader) {
  return read_optional<deep_filter_net::VadConfig>(reader, "Option<deep_filter_net::VadConfig>", decode_dfn_vad_config);
}

Decoded<std::optional<SpeakerFusionConfig>> decode_optional_speaker_fusion_config(SectionReader& reader) {
  // Decoded inline: feature_size, embedding_size, then hidden_size as its own tag and optional
  // size, inside the outer tag.
  const auto decode_config = [](SectionReader& r) -> Decoded<SpeakerFusionConfig> {
    SpeakerFusionConfig config;
    NUV_TRY(config.feature_size, r.read_size());
    NUV_TRY(config.embedding_size, r.read_size());
    NUV_TRY(config.hidden_size, decode_optional_usize(r));
    return config;
  };
  return read_optional<SpeakerFusionConfig>(reader, "Option<SpeakerFusionConfig>", decode_config);
}

Decoded<UpsampleConv> decode_upsample_conv(SectionReader& reader) {
  // read_variant_index only passes indices below kUpsampleConvVariantCount, so the cast maps the
  // index straight onto the enum's order.
  NUV_TRY(const std::uint32_t index, reader.read_variant_index(kUpsampleConvVariantCount, "UpsampleConv"));
  return static_cast<UpsampleConv>(index);
}

Decoded<AttentionPoolParams> decode_attention_pool_params(SectionReader& reader) {
  AttentionPoolParams head;
  // The file's norm_weight and norm_bias are read here as the scale and shift of norm, two
  // optional tensors.
  NUV_TRY(head.norm, decode_layer_norm_params(reader));
  NUV_TRY(head.score_projection, decode_linear_params(reader));
  NUV_TRY(head.spare_size, reader.read_size());
  // Always three hidden slots; whether a present one is used follows the head's
  // AttentionPoolConfig.
  if (auto error = decode_run(reader, head.hidden_layers, decode_optional_linear_params)) {
    return unexpected(*error);
  }
  NUV_TRY(head.output_projection, decode_linear_params(reader));
  return head;
}

Decoded<UnetEncoderStageParams> decode_unet_encoder_stage_params(SectionReader& reader) {
  UnetEncoderStageParams stage;
  // Unlike the convolution blocks, both normalisations are required records here, with no tag
  // bytes.
  NUV_TRY(stage.conv1, decode_conv2d_params(reader));
  NUV_TRY(stage.norm1, decode_batch_norm_2d_params(reader));
  NUV_TRY(stage.conv2, decode_conv2d_params(reader));
  NUV_TRY(stage.norm2, decode_batch_norm_2d_params(reader));
  return stage;
}

}  // namespace nuv
