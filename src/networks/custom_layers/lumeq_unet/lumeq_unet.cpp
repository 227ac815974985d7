/*
 * Builds and runs the LumeqUnet encoder. stages_ holds M encoder stages, each paired with a 2 × 2
 * max pool, and their channel counts double from the base up to eight times the base. A bottleneck
 * follows, then a projection of the remaining frequency width to 1 and two attention-pooling
 * heads. The constructor sizes every layer from the config alone, so the width the projection
 * expects comes from the FFT size halved once per stage. forward feeds each stage's pooled output
 * to the next stage and drops the unpooled output.
 */
#include "networks/custom_layers/lumeq_unet/lumeq_unet.h"

#include <algorithm>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/ops/transpose.h"
#include "tensor_engine/tensor/ops/view.h"

namespace nuv {

namespace {

// This runs first during construction because head1_ is the first member initialised, so an M
// above the slot count stops before any stage is sized.
std::size_t checked_stages(const LumeqUnetConfig& config) {
  if (config.num_stages > kLumeqUnetStageSlots) fatal("LumeqUnet has at most 3 encoder stages");
  return config.num_stages;
}

// min(B·2^i, 8B), with the products checked.
std::size_t stage_channels(const LumeqUnetConfig& config, std::size_t i) {
  const std::size_t cap = checked_mul(config.base_channels, 8);
  std::size_t channels = config.base_channels;
  // Doubling stops once the cap is reached. With B = 16, i = 2 gives 32 and then 64, and i = 5
  // stops at 128 = 8B.
  for (std::size_t k = 0; k < i && channels < cap; ++k) channels = checked_mul(channels, 2);
  return std::min(channels, cap);
}

SizePair half_kernel(const SizePair& kernel) { return {kernel[0] / 2, kernel[1] / 2}; }

// (n / 2 + 1) halved M times, rounding down each time.
std::size_t projection_width(const LumeqUnetConfig& config, std::size_t stages) {
  // With n = 512 the width starts at 257, and two stages leave 128 and then 64 by floor division.
  std::size_t width = config.fft_size / 2 + 1;
  for (std::size_t i = 0; i < stages; ++i) width /= 2;
  return width;
}

std::size_t bottleneck_inputs(const LumeqUnetConfig& config, std::size_t stages) {
  // With no stages, the bottleneck reads the single-channel spectrogram directly.
  return stages == 0 ? 1 : stage_channels(config, stages - 1);
}

}  // namespace

PooledStageOutput conv_block_max_pool_forward(const UnetPooledStage& entry, Arenas& arenas, Tensor input) {
  Tensor y = entry.stage.forward(arenas, std::move(input));
  Tensor p = entry.pool.forward(arenas, y.view());
  return {std::move(y), std::move(p)};
}

LumeqUnet::LumeqUnet(const LumeqUnetConfig& config, const LumeqUnetParams& params)
    : head1_(config.head1, stage_channels(config, checked_stages(config)), config.head1_outputs, params.head1),
      head2_(config.head2, stage_channels(config, config.num_stages), config.head2_outputs, params.head2),
      projection_(params.projection, projection_width(config, config.num_stages), 1),
      num_stages_(config.num_stages),
      bottleneck_(UnetEncoderStage::create(params.bottleneck, bottleneck_inputs(config, config.num_stages),
                                           stage_channels(config, config.num_stages), config.kernel,
                                           half_kernel(config.kernel))) {
  std::size_t in_channels = 1;
  for (std::size_t i = 0; i < num_stages_; ++i) {
    if (!params.stages[i]) fatal("Expected encoder stage params");
    const std::size_t out_channels = stage_channels(config, i);
    MaxPool2d pool{{2, 2}, {2, 2}, {0, 0}, {1, 1}, false};
    stages_[i].emplace(UnetPooledStage{UnetEncoderStage::create(*params.stages[i], in_channels, out_channels,
                                                                config.kernel, half_kernel(config.kernel)),
                                       pool});
    in_channels = out_channels;
  }
}

AnalysisHeads LumeqUnet::forward(Arenas& arenas, const Tensor& input) const {
  Tensor x = input.view();
  for (std::size_t i = 0; i < num_stages_; ++i) {
    if (!stages_[i]) fatal("Stage should exist");
    PooledStageOutput out = conv_block_max_pool_forward(*stages_[i], arenas, std::move(x));
    // Only the encoder half runs, so the unpooled output is released as soon as the pool has read
    // it.
    out.skip.release();
    x = std::move(out.pooled);
  }
  x = bottleneck_.forward(arenas, std::move(x));
  x = projection_.forward(arenas, std::move(x));
  // The projection leaves the frequency axis at width 1. Removing that axis and swapping axes 1
  // and 2 gives the heads [1, T', C].
  squeeze(x, -1);
  Tensor z = transpose(x, arenas, 1, 2);
  x.release();
  AnalysisHeads heads{head1_.forward(arenas, z.view()), head2_.forward(arenas, z.view())};
  z.release();
  return heads;
}

}  // namespace nuv
