#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/records/size_pair.h"
#include "model_container/records/vad_decoder_params.h"
#include "networks/custom_layers/common/conv2d_norm_act.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/linear.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// What the voice-activity head is built from.
struct VadDecoderSettings {
  SizePair kernel{};              // of every block of the head
  std::size_t feature_width = 0;  // H, the width of the embedding it reads
  std::size_t in_channels = 1;    // always 1
  std::size_t channels = 0;       // V
  std::size_t extra_blocks = 0;   // blocks after input_block, 0 to 4
  std::size_t lookahead = 0;
};

// The DeepFilterNet voice-activity head: convolution blocks over the embedding,
// a linear layer over the features (H → 1), one over the channels (V → 1), and a
// sigmoid. Views over the loaded model; keeps nothing between calls.
class VadDecoder {
 public:
  // Builds input_block (1 → V), extra blocks 0..n−1 (V → V), feature_layer and
  // channel_layer. Fatal: more than four extra blocks; "Params should exist" for an
  // extra block without a record; the blocks' own construction errors.
  VadDecoder(const VadDecoderSettings& settings, const VadDecoderParams& params);

  // input [N, 1, T, H], consumed. Returns the probabilities [N, T'] in the heap
  // arena, each in (0, 1); stack scratch is back on return.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor input) const;

  [[nodiscard]] std::size_t extra_block_count() const noexcept { return extra_count_; }

 private:
  Conv2dNormAct input_block_;
  std::array<std::optional<Conv2dNormAct>, kVadDecoderExtraBlockSlots> extra_blocks_;
  LinearLayer feature_layer_;
  LinearLayer channel_layer_;
  std::size_t extra_count_;
};

}  // namespace nuv
