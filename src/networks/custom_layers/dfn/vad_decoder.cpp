/*
 * Builds and runs the voice-activity head. The constructor checks the extra-block count and each
 * record before building any block. Forward chains every stage, each one consuming its input, so
 * at most the current tensor and one transposed copy are alive at a time.
 */
#include "networks/custom_layers/dfn/vad_decoder.h"

#include <utility>

#include "networks/custom_layers/dfn/dfn_block_config.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/ops/math.h"
#include "tensor_engine/tensor/ops/transpose.h"
#include "tensor_engine/tensor/ops/view.h"

namespace nuv {

namespace {

Conv2dNormActConfig head_block(const VadDecoderSettings& s, std::size_t in_channels) {
  // Every block of the head shares the kernel and the look-ahead. Only the input channels differ:
  // 1 for the input block and V for the extra blocks.
  return dfn_block_config(s.kernel, in_channels, s.channels, 1, false, s.lookahead, false);
}

std::array<std::optional<Conv2dNormAct>, kVadDecoderExtraBlockSlots> extra_blocks(const VadDecoderSettings& s,
                                                                                  const VadDecoderParams& params) {
  // This check comes before any block is built. Slots at or past extra_blocks stay empty, and
  // forward reads only slots below extra_count_.
  if (s.extra_blocks > kVadDecoderExtraBlockSlots)
    fatal("index out of range: the voice-activity head has four extra blocks");
  std::array<std::optional<Conv2dNormAct>, kVadDecoderExtraBlockSlots> blocks;
  for (std::size_t k = 0; k < s.extra_blocks; ++k) {
    if (!params.extra_blocks[k]) fatal("Params should exist");
    blocks[k].emplace(head_block(s, s.channels), *params.extra_blocks[k]);
  }
  return blocks;
}

}  // namespace

VadDecoder::VadDecoder(const VadDecoderSettings& s, const VadDecoderParams& params)
    : input_block_(head_block(s, s.in_channels), params.input_block),
      extra_blocks_(extra_blocks(s, params)),
      feature_layer_(params.feature_layer, s.feature_width, 1),
      channel_layer_(params.channel_layer, s.channels, 1),
      extra_count_(s.extra_blocks) {}

Tensor VadDecoder::forward(Arenas& arenas, Tensor input) const {
  Tensor y = input_block_.forward(arenas, std::move(input));
  for (std::size_t k = 0; k < extra_count_; ++k) y = extra_blocks_[k]->forward(arenas, std::move(y));
  // The feature layer maps the H features of each frame to 1, which leaves a unit last axis for
  // squeeze to drop.
  y = feature_layer_.forward(arenas, std::move(y));  // [N, V, T', 1]
  squeeze(y, -1);                                    // [N, V, T']
  // The transpose puts V last so that channel_layer can map V to 1. y is released only after the
  // transpose has read it.
  Tensor frames = transpose(y, arenas, 1, 2);        // [N, T', V]
  y.release();
  Tensor probabilities = channel_layer_.forward(arenas, std::move(frames));  // [N, T', 1]
  squeeze(probabilities, -1);
  // The sigmoid maps each logit into (0, 1); for example, a logit of 0 becomes 0.5.
  sigmoid_in_place(probabilities);
  return probabilities;
}

}  // namespace nuv
