#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "model_container/container/deserialization/section_reader.h"
#include "model_container/network/model_network_kind.h"
#include "model_container/records/conv2d_norm_act_params.h"
#include "model_container/records/dfn_encoder_params.h"
#include "model_container/records/dfn_vad_config.h"
#include "model_container/records/grouped_linear_params.h"
#include "model_container/records/linear_params.h"
#include "model_container/records/size_pair.h"
#include "model_container/records/speaker_fusion_config.h"
#include "model_container/records/squeezed_gru_params.h"
#include "model_container/records/upsample_conv.h"
#include "model_container/records/vad_decoder_params.h"
#include "tensor_engine/tensor/ops/activation.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The settings of a DeepFilterNet enhancer, in file order. Nothing here is
// checked against anything else when decoded: the network checks what it uses
// when it is built.
struct DfnConfig {
  std::size_t fft_size = 0;  // N of the spectrum scale 2·hop/N²
  std::size_t hop_size = 0;
  std::size_t erb_bands = 0;         // E
  std::size_t filter_bins = 0;       // K: the low bins that get the deep filter
  std::size_t window_frames = 0;     // L: look-back frames and deep-filter taps
  std::size_t window_lookahead = 0;  // A: the enhanced frame is L - A - 1
  std::size_t input_lookahead = 0;   // of the encoder's two input convolutions
  SizePair input_kernel{};           // [time, frequency] of the two input convolutions
  SizePair kernel{};                 // [time, frequency] of every other encoder/ERB-decoder block
  std::size_t channels = 0;          // C
  bool separable = false;            // every block but the voice-activity head's
  UpsampleConv upsample = UpsampleConv::PixelShuffle;
  std::size_t embedding_size = 0;  // H: hidden size of every squeezed GRU
  std::size_t encoder_gru_layers = 0;
  std::size_t erb_gru_layers = 0;
  std::size_t df_gru_layers = 0;
  std::size_t linear_groups = 0;                      // G
  std::optional<Activation> erb_activation;           // absent: Sigmoid
  std::optional<Activation> df_activation;            // absent: Tanh
  std::optional<deep_filter_net::VadConfig> vad;      // present: build the head
  std::optional<SpeakerFusionConfig> speaker_fusion;  // present: build the FiLM stage

  bool operator==(const DfnConfig&) const = default;
};

// The ERB decoder: its squeezed GRU, then the skip and level blocks from the
// coarsest level down, then the gain block.
struct ErbDecoderParams {
  SqueezedGruParams gru;
  Conv2dNormActParams skip3;
  Conv2dNormActParams level3;
  Conv2dNormActParams skip2;
  Conv2dNormActParams level2;
  Conv2dNormActParams skip1;
  Conv2dNormActParams level1;
  Conv2dNormActParams skip0;
  Conv2dNormActParams mask;
};

// The deep-filter decoder.
struct DfDecoderParams {
  SqueezedGruParams gru;
  Conv2dNormActParams skip;
  GroupedLinearParams coef_layer;
};

// The speaker conditioning: embedding to hidden width, then hidden width to
// 2 × feature_size (scale, then shift).
struct FilmFusionParams {
  LinearParams film_hidden;
  LinearParams film_out;
};

struct DfnParams {
  Tensor erb_filterbank;  // [F, E]
  DfnEncoderParams encoder;
  ErbDecoderParams erb_decoder;
  DfDecoderParams df_decoder;
  std::optional<VadDecoderParams> vad_decoder;  // used only when config.vad is present
  std::optional<FilmFusionParams> conditioner;  // used only when config.speaker_fusion is present
  Tensor inverse_filterbank;                    // [E, F]
};

// The tree of a Dfn network: one allocation holding every record by value; its
// tensors borrow the container's data region.
struct DfnTree {
  static constexpr ModelNetworkKind kKind = ModelNetworkKind::Dfn;
  DfnConfig config;
  DfnParams params;
};

Decoded<DfnConfig> decode_dfn_config(SectionReader& reader);
// gru, skip3, level3, skip2, level2, skip1, level1, skip0, mask.
Decoded<ErbDecoderParams> decode_erb_decoder_params(SectionReader& reader);
// gru, skip, coef_layer.
Decoded<DfDecoderParams> decode_df_decoder_params(SectionReader& reader);
// Tag "Option<FilmFusionParams>", then film_hidden and film_out.
Decoded<std::optional<FilmFusionParams>> decode_optional_film_fusion_params(SectionReader& reader);
// Tag "Option<VadDecoderParams>", then the head's record.
Decoded<std::optional<VadDecoderParams>> decode_optional_vad_decoder_params(SectionReader& reader);

// DfnConfig then DfnParams, into one newly allocated tree. On failure the
// fields already decoded are released with the tree and the error returned.
Decoded<std::unique_ptr<const DfnTree>> decode_dfn_tree(SectionReader& reader);

}  // namespace nuv
