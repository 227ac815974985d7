#pragma once

#include <cstddef>
#include <memory>

#include "model_container/container/deserialization/section_reader.h"
#include "model_container/network/model_network_kind.h"
#include "model_container/records/dfn_encoder_params.h"
#include "model_container/records/dfn_vad_config.h"
#include "model_container/records/size_pair.h"
#include "model_container/records/vad_decoder_params.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The settings of the voice-activity network (the DeepFilterNet encoder and its
// voice-activity head), in file order; the fields mean what DfnConfig's of the
// same name mean. The head's settings carry no tag: they are always present.
struct DfnVadConfig {
  std::size_t fft_size = 0;
  std::size_t hop_size = 0;
  std::size_t erb_bands = 0;
  std::size_t filter_bins = 0;
  std::size_t window_frames = 0;  // frames of the voice-activity runner's look-back window
  std::size_t window_lookahead = 0;
  std::size_t input_lookahead = 0;
  SizePair input_kernel{};
  SizePair kernel{};
  std::size_t channels = 0;
  bool separable = false;  // encoder blocks only
  std::size_t embedding_size = 0;
  std::size_t encoder_gru_layers = 0;
  std::size_t linear_groups = 0;
  deep_filter_net::VadConfig vad;

  bool operator==(const DfnVadConfig&) const = default;
};

struct DfnVadParams {
  Tensor erb_filterbank;  // [F, E]
  DfnEncoderParams encoder;
  VadDecoderParams vad_decoder;
};

// The tree of a DfnVad network: one allocation; tensors borrow the data region.
struct DfnVadTree {
  static constexpr ModelNetworkKind kKind = ModelNetworkKind::DfnVad;
  DfnVadConfig config;
  DfnVadParams params;
};

Decoded<DfnVadConfig> decode_dfn_vad_network_config(SectionReader& reader);

// DfnVadConfig then DfnVadParams, into one newly allocated tree. On failure the
// fields already decoded are released with the tree and the error returned.
Decoded<std::unique_ptr<const DfnVadTree>> decode_dfn_vad_tree(SectionReader& reader);

}  // namespace nuv
