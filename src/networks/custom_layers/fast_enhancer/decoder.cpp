/*
 * Builds and runs the FastEnhancer decoder. Construction makes a merge block (2C to C), N_d layers
 * that each pair a 1×1 convolution with a frequency convolution, and an output block. Forward
 * hands out the encoder's skips from the deepest up through one shared counter. Each decoder layer
 * concatenates the current features with the next skip along channels, and the merge takes one
 * more skip before the output block. So N_d layers consume N_d + 1 skips.
 */
#include "networks/custom_layers/fast_enhancer/decoder.h"

#include <utility>

#include "networks/custom_layers/dfn/dfn_block_config.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/concat.h"

namespace nuv {

namespace {

Conv2dNormActConfig block_config(std::size_t kernel, std::size_t in, std::size_t out, Activation activation) {
  // Every decoder block has a kernel one frame tall, so it mixes along frequency only. A kernel of
  // 1 gives the 1×1 convolutions.
  return dfn_block_config({1, kernel}, in, out, 1, true, 0, false, activation);
}

std::array<std::optional<DecoderLayer>, kFastEnhancerSlots> decoder_layers(const FastEnhancerConfig& c,
                                                                           const FastEnhancerDecoderParams& p) {
  std::array<std::optional<DecoderLayer>, kFastEnhancerSlots> layers;
  // conv1 reads the features concatenated with their skip, hence 2C input channels. checked_mul
  // fails instead of wrapping.
  const std::size_t wide = checked_mul(2, c.channels);
  for (std::size_t j = 0; j < c.decoder_layers; ++j) {
    // The index is checked before the slot is touched, so an N_d above the slot count fails
    // instead of writing out of range.
    checked_index(j, kFastEnhancerSlots);
    if (!p.layers[j]) fatal("Item should exist");
    layers[j].emplace(DecoderLayer{
        Conv2dNormAct(block_config(1, wide, c.channels, c.activation), p.layers[j]->conv1),
        Conv2dNormAct(block_config(c.decoder_kernel, c.channels, c.channels, c.activation), p.layers[j]->conv2)});
  }
  return layers;
}

// A convolution to 2·T·S channels over the frequency-padded input, then S sub-bins
// per bin; no normalisation, no activation.
Conv2dNormActPixelShuffle output_block(const FastEnhancerConfig& c, const Conv2dNormActParams& params) {
  const std::size_t k = c.io_kernel;
  Padding padding;
  // The padding keeps the width F'. When k − 1 is odd, the extra column goes on the right: k = 4
  // gives left 1 and right 2, while k = 3 gives 1 and 1.
  padding.left = k == 0 ? 0 : (k - 1) / 2;
  padding.right = k == 0 ? 0 : (k - 1) - padding.left;
  // Two parts per tap, real and imaginary.
  const std::size_t taps = checked_mul(2, c.window_frames);
  Conv2dSettings conv;
  conv.in_channels = c.channels;
  // There are S sub-bins per tap channel, so the pixel shuffle turns 2·T·S channels over F' bins
  // into 2·T channels over F'·S bins.
  conv.out_channels = checked_mul(taps, c.fstride);
  conv.kernel_size = {1, k};
  return Conv2dNormActPixelShuffle(padding, Conv2d(params.conv, conv), std::nullopt, std::nullopt, c.fstride, taps,
                                   std::nullopt);
}

// The next skip, from the deepest encoder output up.
const Tensor& next_skip(const FastEnhancerSkips& skips, std::size_t& remaining) {
  // The counter is decremented before indexing, so a start value of N_e + 1 first yields slot N_e,
  // the deepest.
  if (remaining == 0) fatal("Iterator should have enough items in it");
  --remaining;
  if (!skips[remaining]) fatal("Encoder output should exist");
  return *skips[remaining];
}

}  // namespace

FastEnhancerDecoder::FastEnhancerDecoder(const FastEnhancerConfig& config, const FastEnhancerDecoderParams& params)
    : merge_(block_config(1, checked_mul(2, config.channels), config.channels, config.activation), params.merge),
      layers_(decoder_layers(config, params)),
      output_(output_block(config, params.output)),
      layer_count_(config.decoder_layers) {}

Tensor FastEnhancerDecoder::forward(Arenas& arenas, Tensor z, const FastEnhancerSkips& skips,
                                    std::size_t encoder_layers) const {
  if (z.rank() != 4) fatal("Unexpected shape");
  // The skips fill slots 0 to N_e. For example, with N_e = 2 and N_d = 2, the layers take slots 2
  // and 1 and the merge takes slot 0.
  std::size_t remaining = encoder_layers + 1;
  for (std::size_t j = 0; j < layer_count_; ++j) {
    Tensor joined = concat(arenas.stack(), z, next_skip(skips, remaining), 1);
    // z is released once concat has produced joined, which conv1 then consumes.
    z.release();
    z = layers_[j]->conv2.forward(arenas, layers_[j]->conv1.forward(arenas, std::move(joined)));
  }
  // The merge always takes one more skip after the layers, even when N_d is 0.
  Tensor joined = concat(arenas.stack(), z, next_skip(skips, remaining), 1);
  z.release();
  z = merge_.forward(arenas, std::move(joined));
  return output_.forward(arenas, std::move(z));
}

}  // namespace nuv
