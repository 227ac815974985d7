#pragma once

#include <optional>

#include "model_container/container/deserialization/section_reader.h"
#include "model_container/records/attention_pool_params.h"
#include "model_container/records/conv2d_norm_act_params.h"
#include "model_container/records/dfn_encoder_params.h"
#include "model_container/records/dfn_vad_config.h"
#include "model_container/records/grouped_linear_params.h"
#include "model_container/records/gru_params.h"
#include "model_container/records/speaker_fusion_config.h"
#include "model_container/records/squeezed_gru_params.h"
#include "model_container/records/unet_encoder_stage_params.h"
#include "model_container/records/upsample_conv.h"
#include "model_container/records/vad_decoder_params.h"

namespace nuv {

// Decoders of the block parameter records, over the section reader. Each reads its
// fields in file order and returns the record or the first error unchanged; on an
// error every field it had decoded, filled slots of a run included, is released (by
// the records' destructors). A fixed run of N optional records is N tag-and-record
// groups; an absent slot takes its tag byte only. A tag above 1 fails with
// UnexpectedVariant naming the optional type: "Option<Conv2dParams>",
// "Option<BatchNorm2dParams>", "Option<LinearParams>", "Option<GruLayerParams>",
// "Option<GroupedLinearParams>", "Option<Conv2dNormActParams>", "Option<Tensor>",
// "Option<usize>", "Option<deep_filter_net::VadConfig>", "Option<SpeakerFusionConfig>".
// Stored counts are kept as they are: the blocks check what they use when built.

// conv (pair), separable (optional pair), norm (optional BatchNorm2dParams).
Decoded<Conv2dNormActParams> decode_conv2d_norm_act_params(SectionReader& reader);
Decoded<std::optional<Conv2dNormActParams>> decode_optional_conv2d_norm_act_params(SectionReader& reader);

// groups (size), then eight optional LinearParams.
Decoded<GroupedLinearParams> decode_grouped_linear_params(SectionReader& reader);
Decoded<std::optional<GroupedLinearParams>> decode_optional_grouped_linear_params(SectionReader& reader);

// weight_ih, weight_hh, optional bias_ih, optional bias_hh.
Decoded<GruLayerParams> decode_gru_layer_params(SectionReader& reader);
// num_layers (size), then four optional GruLayerParams.
Decoded<GruParams> decode_gru_params(SectionReader& reader);

// input_layer, gru, optional output_layer.
Decoded<SqueezedGruParams> decode_squeezed_gru_params(SectionReader& reader);

// Four ERB blocks, two spectrum blocks, spec_embedding, gru.
Decoded<DfnEncoderParams> decode_dfn_encoder_params(SectionReader& reader);

// input_block, feature_layer, channel_layer, block_count (size), four optional
// extra blocks.
Decoded<VadDecoderParams> decode_vad_decoder_params(SectionReader& reader);

// spare_size, channels, kernel (size pair), extra_blocks, lookahead.
Decoded<deep_filter_net::VadConfig> decode_dfn_vad_config(SectionReader& reader);
Decoded<std::optional<deep_filter_net::VadConfig>> decode_optional_dfn_vad_config(SectionReader& reader);

// feature_size, embedding_size, optional hidden_size; the record itself is optional.
Decoded<std::optional<SpeakerFusionConfig>> decode_optional_speaker_fusion_config(SectionReader& reader);

// A 32-bit varint index 0 or 1; 2 or more is UnexpectedVariant naming "UpsampleConv".
Decoded<UpsampleConv> decode_upsample_conv(SectionReader& reader);

// norm_weight and norm_bias (optional tensors), score_projection, spare_size (size),
// three optional hidden layers, output_projection.
Decoded<AttentionPoolParams> decode_attention_pool_params(SectionReader& reader);

// conv1, norm1, conv2, norm2.
Decoded<UnetEncoderStageParams> decode_unet_encoder_stage_params(SectionReader& reader);

}  // namespace nuv
