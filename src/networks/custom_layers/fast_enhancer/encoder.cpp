#include "networks/custom_layers/fast_enhancer/encoder.h"

#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/copy.h"

namespace nuv {

namespace {

Conv2dNormActConfig input_config(const FastEnhancerConfig& c) {
  Conv2dNormActConfig block;
  block.kernel_size = {1, c.io_kernel};
  block.in_channels = 2;
  block.out_channels = c.channels;
  block.fstride = c.fstride;
  block.activation = c.activation;
  block.pad_frequency = true;
  block.pad_time = true;
  block.norm = true;
  return block;
}

std::array<std::optional<Conv2dNormAct>, kFastEnhancerSlots> encoder_layers(const FastEnhancerConfig& c,
                                                                            const FastEnhancerEncoderParams& p) {
  std::array<std::optional<Conv2dNormAct>, kFastEnhancerSlots> layers;
  for (std::size_t i = 0; i < c.encoder_layers; ++i) {
    checked_index(i, kFastEnhancerSlots);
    if (!p.layers[i]) fatal("Params should exist");
    const std::size_t lookahead = i < c.lookahead_layers ? c.lookahead : 0;
    Conv2dNormActConfig block;
    block.kernel_size = {1 + lookahead, c.encoder_kernel};
    block.in_channels = c.channels;
    block.out_channels = c.channels;
    block.lookahead = lookahead;
    block.activation = c.activation;
    block.pad_frequency = true;
    block.pad_time = true;
    block.norm = true;
    layers[i].emplace(block, *p.layers[i]);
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
  if (slots[0]->extent(2) == 1) return slots;
  for (std::size_t k = 0; k <= layer_count_; ++k) {
    Tensor& full = *slots[k];
    Tensor first = arenas.stack().alloc({1, full.extent(1), 1, full.extent(3)});
    const Tensor frame = full.slice({{0, 1}, {0, kOpenEnd}, {0, 1}, {0, kOpenEnd}});
    copy_strided(first, frame);
    full.release();
    slots[k] = std::move(first);
  }
  return slots;
}

}  // namespace nuv
