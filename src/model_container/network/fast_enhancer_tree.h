#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

#include "model_container/container/deserialization/section_reader.h"
#include "model_container/network/model_network_kind.h"
#include "model_container/records/conv2d_norm_act_params.h"
#include "model_container/records/gru_params.h"
#include "model_container/records/linear_params.h"
#include "tensor_engine/tensor/ops/activation.h"

namespace nuv {

// Every run of optional layers or blocks in the tree has this many slots.
inline constexpr std::size_t kFastEnhancerSlots = 8;

// The settings of a FastEnhancer, in file order. Nothing is checked when decoded:
// the network checks what it uses when it is built.
struct FastEnhancerConfig {
  std::size_t fft_size = 0;            // N: the network works on F' = (N / 2) / S bins
  std::size_t channels = 0;            // C
  std::size_t io_kernel = 0;           // frequency kernel of the input and output convolutions
  std::size_t fstride = 0;             // S: input stride, output sub-pixel factor
  std::size_t decoder_kernel = 0;      // frequency kernel of each decoder layer's second convolution
  std::size_t decoder_layers = 0;      // N_d
  std::size_t encoder_kernel = 0;      // frequency kernel of the encoder layers
  std::size_t lookahead = 0;           // a: frames ahead seen by the leading encoder layers
  std::size_t encoder_layers = 0;      // N_e
  std::size_t lookahead_layers = 0;    // Q: encoder layers with time kernel a + 1
  std::size_t window_frames = 0;       // T: look-back frames and filter taps
  std::size_t rnnformer_blocks = 0;    // N_b
  std::size_t rnnformer_channels = 0;  // D
  std::size_t rnnformer_bins = 0;      // E
  std::size_t ffn_size = 0;            // G
  Activation activation = Activation::ReLU;

  bool operator==(const FastEnhancerConfig&) const = default;
};

struct FastEnhancerEncoderParams {
  std::size_t spare_size = 0;  // read by no network
  Conv2dNormActParams input;   // 2 → C, frequency stride S
  std::array<std::optional<Conv2dNormActParams>, kFastEnhancerSlots> layers;
};

struct RnnFormerBlockParams {
  GruParams gru;
  LinearParams gru_out;    // D → D
  LinearParams ffn_in;     // E → G
  LinearParams ffn_out;    // G → E
  LinearParams block_out;  // D → D
};

struct RnnFormerParams {
  LinearParams linear_in;        // F' → E
  LinearParams linear_out;       // E → F'
  Conv2dNormActParams conv_in;   // 1×1, C → D
  Conv2dNormActParams conv_out;  // 1×1, D → C
  std::size_t spare_size = 0;    // read by no network
  std::array<std::optional<RnnFormerBlockParams>, kFastEnhancerSlots> blocks;
};

struct DecoderLayerParams {
  Conv2dNormActParams conv1;  // 1×1, 2C → C
  Conv2dNormActParams conv2;  // 1 × decoder_kernel, C → C
};

struct FastEnhancerDecoderParams {
  std::size_t spare_size = 0;  // read by no network
  Conv2dNormActParams merge;   // 1×1, 2C → C
  Conv2dNormActParams output;  // C → 2·T·S, kernel [1, io_kernel], then sub-pixel along frequency
  std::array<std::optional<DecoderLayerParams>, kFastEnhancerSlots> layers;
};

struct FastEnhancerParams {
  FastEnhancerEncoderParams encoder;
  RnnFormerParams rnnformer;
  FastEnhancerDecoderParams decoder;
};

// The tree of a FastEnhancer network: one allocation holding every record by
// value; its tensors borrow the container's data region.
struct FastEnhancerTree {
  static constexpr ModelNetworkKind kKind = ModelNetworkKind::FastEnhancer;
  FastEnhancerConfig config;
  FastEnhancerParams params;
};

Decoded<FastEnhancerConfig> decode_fast_enhancer_config(SectionReader& reader);
// spare_size, input, eight optional Conv2dNormActParams ("Option<Conv2dNormActParams>").
Decoded<FastEnhancerEncoderParams> decode_fast_enhancer_encoder_params(SectionReader& reader);
// gru, gru_out, ffn_in, ffn_out, block_out.
Decoded<RnnFormerBlockParams> decode_rnnformer_block_params(SectionReader& reader);
// linear_in, linear_out, conv_in, conv_out, spare_size, eight optional blocks
// ("Option<RnnFormerBlockParams>").
Decoded<RnnFormerParams> decode_rnnformer_params(SectionReader& reader);
// spare_size, merge, output, eight optional layers ("Option<DecoderLayerParams>").
Decoded<FastEnhancerDecoderParams> decode_fast_enhancer_decoder_params(SectionReader& reader);

// FastEnhancerConfig then the encoder, RnnFormer and decoder records, into one
// newly allocated tree. On failure everything decoded so far goes with the tree.
Decoded<std::unique_ptr<const FastEnhancerTree>> decode_fast_enhancer_tree(SectionReader& reader);

}  // namespace nuv
