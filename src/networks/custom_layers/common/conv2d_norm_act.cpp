/*
 * Turns a block's settings into explicit padding, convolution settings and an optional 1×1 step,
 * builds the layers from the record, and runs them in order. forward folds the normalisation and
 * ReLU into the last convolution's store when it can; otherwise it applies them in place after the
 * convolutions.
 */
#include "networks/custom_layers/common/conv2d_norm_act.h"

#include <numeric>
#include <utility>

#include "networks/custom_layers/common/conv2d_norm_act_epilogue.h"
#include "tensor_engine/fatal_error.h"

namespace nuv {

namespace {

struct BlockLayout {
  std::optional<Padding> padding;
  Conv2dSettings conv;
  bool pointwise = false;
};

// Example: kf = 4 with dilation 1 gives p = 3, padded 1 left and 2 right explicitly; kf = 3 with
// dilation 2 gives p = 4, left to the convolution as 2 per side. With pad_time, kt = 3 and
// lookahead 1 give top 1 and bottom 1.
BlockLayout block_layout(const Conv2dNormActConfig& config) {
  const auto [kt, kf] = config.kernel_size;
  Padding explicit_padding;
  std::size_t conv_frequency_padding = 0;
  if (config.pad_frequency) {
    if (kf == 0) fatal("Conv2dNormAct frequency padding needs a kernel of at least one bin");
    const std::size_t p = (kf - 1) * config.dilation;
    if (p % 2 == 0) {
      conv_frequency_padding = p / 2;
    } else {
      explicit_padding.left = p / 2;
      explicit_padding.right = p - p / 2;
    }
  }
  if (config.pad_time) {
    // Tests kt first so that kt − 1 cannot wrap below zero in the unsigned comparison.
    if (kt < 1 || kt - 1 < config.lookahead) fatal("Conv2dNormAct lookahead exceeds the time kernel");
    explicit_padding.top = kt - 1 - config.lookahead;
    explicit_padding.bottom = config.lookahead;
  }

  BlockLayout layout;
  if (explicit_padding.left != 0 || explicit_padding.right != 0 || explicit_padding.top != 0 ||
      explicit_padding.bottom != 0) {
    layout.padding = explicit_padding;
  }
  layout.conv.in_channels = config.in_channels;
  layout.conv.out_channels = config.out_channels;
  layout.conv.kernel_size = config.kernel_size;
  layout.conv.stride = {1, config.fstride};
  layout.conv.dilation = {1, config.dilation};
  layout.conv.padding = {0, conv_frequency_padding};
  // in 16, out 32 gives g = 16 = in, Depthwise; in 24, out 16 gives g = 8, PerGroup; a gcd of 1
  // stays one Plain convolution.
  const std::size_t g = std::gcd(config.in_channels, config.out_channels);
  if (config.separable && g != 1) {
    layout.conv.groups = g;
    layout.conv.group_mode = g == config.in_channels ? Conv2dGroupMode::Depthwise : Conv2dGroupMode::PerGroup;
    // A grouped 1×1 kernel gets no following 1×1 convolution.
    layout.pointwise = config.kernel_size != SizePair{1, 1};
  }
  return layout;
}

std::optional<Conv2d> pointwise_layer(bool wanted, const Conv2dNormActConfig& config,
                                      const Conv2dNormActParams& params) {
  if (!wanted) return std::nullopt;
  if (!params.separable) fatal("Conv2dNormAct is configured with a separable layer but no weights were provided");
  Conv2dSettings settings;
  settings.in_channels = config.out_channels;
  settings.out_channels = config.out_channels;
  return Conv2d(*params.separable, settings);
}

std::optional<BatchNorm2d> norm_layer(const Conv2dNormActConfig& config, const Conv2dNormActParams& params) {
  if (!config.norm) return std::nullopt;
  if (!params.norm) fatal("Conv2dNormAct is configured with a norm layer but no weights were provided");
  return BatchNorm2d(*params.norm, config.out_channels, 1e-5f);
}

}  // namespace

// The layout is derived once per member: construction happens once per model.
Conv2dNormAct::Conv2dNormAct(const Conv2dNormActConfig& config, const Conv2dNormActParams& params)
    : padding_(block_layout(config).padding),
      conv_(params.conv, block_layout(config).conv),
      pointwise_(pointwise_layer(block_layout(config).pointwise, config, params)),
      norm_(norm_layer(config, params)),
      activation_(config.activation) {}

Tensor Conv2dNormAct::forward(Arenas& arenas, Tensor input) const {
  // The normalisation and activation go into the last convolution's store when they can.
  const Conv2d& last = pointwise_ ? *pointwise_ : conv_;
  const std::optional<Conv2dEpilogue> folded = folded_norm_act(norm_, activation_, last.out_channels(), input.rank());
  // With a pointwise step the fold goes into that step, so the first convolution stores its
  // results plainly.
  const Conv2dEpilogue conv_epilogue = pointwise_ || !folded ? Conv2dEpilogue{} : *folded;
  Tensor output;
  if (padding_) {
    const std::size_t rank = input.rank();
    if (rank != 3 && rank != 4) fatal("Conv2D only works for 3D and 4D inputs");
    // The convolution's own checks, before the padded copy is made.
    const Dims4 padded = padded_dims(input, *padding_);
    (void)conv_.output_extents(padded[2], padded[3]);
    // The copy is made only after padded_dims and output_extents have checked the geometry, so a
    // bad kernel or stride fails before any stack allocation.
    Tensor copy = pad(input, *padding_, arenas.stack());
    output = conv_.forward(arenas, copy.view(), conv_epilogue);
    copy.release();
  } else {
    // Leaves `input` empty: the release below frees only the padded path's input.
    output = conv_.forward(arenas, std::exchange(input, Tensor()), conv_epilogue);
  }
  if (pointwise_) output = pointwise_->forward(arenas, std::move(output), folded.value_or(Conv2dEpilogue{}));
  if (!folded) {
    // Runs only when nothing was folded; a fold already holds both the normalisation and the ReLU.
    if (norm_) norm_->forward_in_place(output);
    if (activation_) {
      if (*activation_ == Activation::LeakyReLU) fatal("LeakyReLU activation is not supported in Conv2dNormAct");
      apply_activation(output, *activation_);
    }
  }
  // Releases the caller's input on the padded path; on the other path the convolution consumed it
  // and input is empty.
  input.release();
  return output;
}

}  // namespace nuv
