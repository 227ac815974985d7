#include "networks/custom_layers/fast_enhancer/rnn_former.h"

#include <cstdint>
#include <utility>

#include "networks/custom_layers/dfn/dfn_block_config.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/add.h"
#include "tensor_engine/tensor/ops/copy.h"
#include "tensor_engine/tensor/ops/permute.h"
#include "tensor_engine/tensor/ops/reshape.h"

namespace nuv {

namespace {

// 1×1 with batch normalisation and no activation.
Conv2dNormActConfig pointwise(std::size_t in, std::size_t out) {
  return dfn_block_config({1, 1}, in, out, 1, true, 0, false, std::nullopt);
}

std::array<std::optional<RnnFormerBlock>, kFastEnhancerSlots> rnnformer_blocks(const FastEnhancerConfig& c,
                                                                               const RnnFormerParams& p) {
  std::array<std::optional<RnnFormerBlock>, kFastEnhancerSlots> blocks;
  for (std::size_t i = 0; i < c.rnnformer_blocks; ++i) {
    checked_index(i, kFastEnhancerSlots);
    if (!p.blocks[i]) fatal("Item should exist");
    blocks[i].emplace(*p.blocks[i], c.rnnformer_channels, c.rnnformer_bins, c.ffn_size);
  }
  return blocks;
}

// [1, A, 1, B] and [1, 1, A, B] hold their elements in the same order: swapping
// axes 1 and 2 of a contiguous tensor is a change of shape only.
void swap_unit_axis(Tensor& t) {
  const auto& d = t.dims();
  reshape(t, {1, static_cast<std::int64_t>(d[2]), static_cast<std::int64_t>(d[1]), static_cast<std::int64_t>(d[3])});
}

}  // namespace

RnnFormer::RnnFormer(const FastEnhancerConfig& config, const RnnFormerParams& params, std::size_t inner_bins)
    : linear_in_(params.linear_in, inner_bins, config.rnnformer_bins),
      linear_out_(params.linear_out, config.rnnformer_bins, inner_bins),
      conv_in_(pointwise(config.channels, config.rnnformer_channels), params.conv_in),
      conv_out_(pointwise(config.rnnformer_channels, config.channels), params.conv_out),
      blocks_(rnnformer_blocks(config, params)),
      block_count_(config.rnnformer_blocks) {}

Tensor RnnFormer::forward(Arenas& arenas, const Tensor& x0) {
  // [1, C, 1, F'] → [1, 1, C, F'] → linear over F' → [1, C, 1, E] → 1×1 → [1, D, 1, E].
  Tensor h = arenas.stack().alloc({1, 1, x0.extent(1), x0.extent(3)});
  copy_strided(h, x0);
  h = linear_in_.forward(arenas, std::move(h));
  swap_unit_axis(h);
  h = conv_in_.forward(arenas, std::move(h));
  // [1, D, 1, E] → [1, 1, E, D].
  {
    Tensor positions = permute(h, arenas, {2, 0, 3, 1});
    h.release();
    h = std::move(positions);
  }
  for (std::size_t i = 0; i < block_count_; ++i) {
    if (!blocks_[i]) fatal("Item should exist");
    h = blocks_[i]->forward(arenas, std::move(h));
  }
  // [1, 1, E, D] → [1, D, 1, E] → 1×1 → [1, C, 1, E] → linear over E → [1, C, 1, F'].
  Tensor channels_first = permute(h, arenas, {1, 3, 0, 2});
  h.release();
  Tensor z = conv_out_.forward(arenas, std::move(channels_first));
  swap_unit_axis(z);
  z = linear_out_.forward(arenas, std::move(z));
  swap_unit_axis(z);
  add_assign(z, x0);
  return z;
}

void RnnFormer::reset() {
  for (std::size_t i = 0; i < block_count_; ++i) {
    if (!blocks_[i]) fatal("Item should exist");
    blocks_[i]->reset();
  }
}

}  // namespace nuv
