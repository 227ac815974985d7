/*
 * Builds and runs the FastEnhancer encoder. It has an input convolution from the 2 real and
 * imaginary channels to C, with frequency stride S, then N_e convolutions from C to C. The first Q
 * of these look a frames ahead. Forward stores each stage's output in its skip slot and feeds it
 * to the next layer as a view. When the outputs span more than one frame, each one is then cut to
 * its first frame.
 */
#include "networks/custom_layers/fast_enhancer/encoder.h"

#include <utility>

#include "networks/custom_layers/dfn/dfn_block_config.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/copy.h"

namespace nuv {

namespace {

// The FastEnhancer's blocks follow the DeepFilterNet family's block rules, never separable.
Conv2dNormActConfig input_config(const FastEnhancerConfig& c) {
  return dfn_block_config({1, c.io_kernel}, 2, c.channels, c.fstride, true, 0, false, c.activation);
}

std::array<std::optional<Conv2dNormAct>, kFastEnhancerSlots> encoder_layers(const FastEnhancerConfig& c,
                                                                            const FastEnhancerEncoderParams& p) {
  std::array<std::optional<Conv2dNormAct>, kFastEnhancerSlots> layers;
  for (std::size_t i = 0; i < c.encoder_layers; ++i) {
    checked_index(i, kFastEnhancerSlots);
    if (!p.layers[i]) fatal("Params should exist");
    // Layers below lookahead_layers get look-ahead a and a time kernel of 1 + a. For example, with
    // a = 2 and Q = 1, layer 0 has a kernel of 3 × encoder_kernel and the others have 1 ×
    // encoder_kernel.
    const std::size_t lookahead = i < c.lookahead_layers ? c.lookahead : 0;
    layers[i].emplace(dfn_block_config({1 + lookahead, c.encoder_kernel}, c.channels, c.channels, 1, true, lookahead,
                                       false, c.activation),
                      *p.layers[i]);
  }
  return layers;
}

}  // namespace

FastEnhancerEncoder::FastEnhancerEncoder(const FastEnhancerConfig& config, const FastEnhancerEncoderParams& params)
    : input_(input_config(config), params.input),
      layers_(encoder_layers(config, params)),
      layer_count_(config.encoder_layers) {}

FastEnhancerSkips FastEnhancerEncoder::forward(Arenas& arenas, Tensor x) const {
  FastEnhancerSkips slots;
  slots[0] = input_.forward(arenas, std::move(x));
  // Each layer reads the previous output through a view, which it may consume.
  for (std::size_t i = 0; i < layer_count_; ++i) slots[i + 1] = layers_[i]->forward(arenas, slots[i]->view());
  // The layers keep the frame count, so slot 0 decides for every slot. A single frame is already
  // the first frame, and the heap outputs are returned as they are.
  if (slots[0]->extent(2) == 1) return slots;
  for (std::size_t k = 0; k <= layer_count_; ++k) {
    Tensor& full = *slots[k];
    // The first frame is copied into a stack tensor before the full output is released, then the
    // copy replaces it in the slot.
    Tensor first = arenas.stack().alloc({1, full.extent(1), 1, full.extent(3)});
    const Tensor frame = full.slice({{0, 1}, {0, kOpenEnd}, {0, 1}, {0, kOpenEnd}});
    copy_strided(first, frame);
    full.release();
    slots[k] = std::move(first);
  }
  return slots;
}

}  // namespace nuv
