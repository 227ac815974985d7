/*
 * Builds the parts of a Jasper block. Each sub-block is a depthwise convolution, a pointwise
 * convolution and batch normalisation. The optional residual path is a pointwise convolution and
 * normalisation applied to the block's input. forward chains the sub-blocks with ReLU between
 * them, applies squeeze-excitation, adds the residual path and ends with ReLU.
 */
#include "networks/custom_layers/titanet/jasper_block.h"

#include <algorithm>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/add.h"
#include "tensor_engine/tensor/ops/math.h"

namespace nuv::titanet {

namespace {

constexpr float kNormEps = 1e-3f;

Conv1dSettings depthwise_settings(std::size_t channels, const JasperBlockConfig& c) {
  Conv1dSettings s;
  s.in_channels = channels;
  s.out_channels = channels;
  s.groups = channels;
  s.grouped = channels != 1;  // a single channel is one plain product
  s.kernel_size = c.kernel_size;
  s.dilation = c.dilation;
  // Keeps the length unchanged for odd kernels: kernel 11 with dilation 1 pads 5 on each side. A
  // kernel of 0 would wrap the unsigned k − 1, so it gets no padding.
  s.padding = c.kernel_size == 0 ? 0 : (c.kernel_size - 1) * c.dilation / 2;
  s.stride = 1;
  return s;
}

Conv1dSettings pointwise_settings(std::size_t in_channels, std::size_t out_channels) {
  Conv1dSettings s;
  s.in_channels = in_channels;
  s.out_channels = out_channels;
  return s;
}

}  // namespace

JasperConvBlock::JasperConvBlock(const JasperConvBlockParams& params, std::size_t in_channels,
                                 const JasperBlockConfig& config)
    : depthwise_(params.depthwise, depthwise_settings(in_channels, config)),
      pointwise_(params.pointwise, pointwise_settings(in_channels, config.out_channels)),
      norm_(params.norm, config.out_channels, kNormEps) {}

Tensor JasperConvBlock::forward(Arenas& arenas, Tensor x) const {
  Tensor y = depthwise_.forward(arenas, std::move(x));
  y = pointwise_.forward(arenas, std::move(y));
  return norm_.forward(arenas, std::move(y));
}

JasperResidual::JasperResidual(const JasperResidualParams& params, const JasperBlockConfig& config)
    : conv_(params.conv, pointwise_settings(config.in_channels, config.out_channels)),
      norm_(params.norm, config.out_channels, kNormEps) {}

Tensor JasperResidual::forward(Arenas& arenas, Tensor x) const {
  return norm_.forward(arenas, conv_.forward(arenas, std::move(x)));
}

JasperBlock::JasperBlock(const JasperBlockParams& params, const JasperBlockConfig& config)
    : config_(config), squeeze_excite_(params.se_linear1, params.se_linear2, config.out_channels, config.se_reduction) {
  for (std::size_t j = 0; j < std::min(config.repeat, conv_blocks_.size()); ++j) {
    if (!params.conv_blocks[j]) fatal("Params should exist");
    // Only the first sub-block takes the block's input width; the rest map out_channels to
    // out_channels.
    conv_blocks_[j].emplace(*params.conv_blocks[j], j == 0 ? config.in_channels : config.out_channels, config);
  }
  if (config.residual) {
    if (!params.residual) fatal("JasperBlock residual params should exist");
    residual_.emplace(*params.residual, config);
  }
}

Tensor JasperBlock::forward(Arenas& arenas, Tensor x) const {
  OptionalTensor residual_input;
  if (residual_) {
    if (!x.is_contiguous()) fatal("JasperBlock input must be contiguous");
    // x is consumed by the first sub-block, so its values are copied to the stack arena first for
    // the residual path.
    Tensor copy = arenas.stack().alloc(x.shape());
    std::copy_n(x.data(), x.element_count(), copy.data());
    residual_input = std::move(copy);
  }
  for (std::size_t j = 0; j < config_.repeat; ++j) {
    // ReLU sits only between sub-blocks; the output of the last one goes straight to
    // squeeze-excitation.
    if (j > 0) relu_in_place(x);
    checked_index(j, conv_blocks_.size());
    x = conv_blocks_[j]->forward(arenas, std::move(x));
  }
  Tensor y = squeeze_excite_.forward(arenas, std::move(x));
  if (residual_) {
    if (!residual_input) fatal("Residual input should exist");
    Tensor path = residual_->forward(arenas, std::move(*residual_input));
    residual_input.reset();
    add_assign(y, path);
    path.release();
  }
  // This ReLU comes after the residual sum, so the output is non-negative whether or not the block
  // has a residual path.
  relu_in_place(y);
  return y;
}

}  // namespace nuv::titanet
