/*
 * Runs a one-dimensional convolution by viewing each sequence as a one-row image and handing it to
 * the held Conv2d. The constructor translates the settings once into a 1 × k image convolution
 * with a matching group mode. output_length and check_call validate each call before anything is
 * allocated. forward either reshapes [N, C, L] to [N, C, 1, L] or sends a single [C, L] sample to
 * forward_im2col, then folds the image result back to rank 3 or 2.
 */
#include "tensor_engine/layers/conv1d/conv1d.h"

#include <string>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/layers/convolution_extent.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

namespace {

// Zero groups is kept out of Depthwise. It falls to PerGroup, and check_call reports it as a
// division by zero before the image layer runs.
Conv2dGroupMode image_mode(const Conv1dSettings& s) noexcept {
  if (!s.grouped) return Conv2dGroupMode::Plain;
  // One group per input channel: channel c alone feeds outputs c·m …, as the direct
  // depthwise kernels compute it, over the same [out, k] weight.
  if (s.groups == s.in_channels && s.groups != 0) return Conv2dGroupMode::Depthwise;
  return Conv2dGroupMode::PerGroup;
}

// The row axis gets kernel 1, stride 1, padding 0 and dilation 1, so the image output has exactly
// one row. All of the one-dimensional settings ride on the column axis.
Conv2dSettings image_settings(const Conv1dSettings& s) noexcept {
  Conv2dSettings image;
  image.in_channels = s.in_channels;
  image.out_channels = s.out_channels;
  image.groups = s.groups;
  image.kernel_size = {1, s.kernel_size};
  image.stride = {1, s.stride};
  image.padding = {0, s.padding};
  image.dilation = {1, s.dilation};
  image.group_mode = image_mode(s);
  return image;
}

}  // namespace

Conv1d::Conv1d(const Conv1dParams& params, const Conv1dSettings& settings) noexcept
    : settings_(settings), image_(params.weight, params.bias ? &*params.bias : nullptr, image_settings(settings)) {}

std::size_t Conv1d::output_length(std::size_t length) const {
  const Conv1dSettings& s = settings_;
  // The zero stride is reported here, before convolution_output_extent would divide by it.
  if (s.stride == 0) fatal("attempt to divide by zero");
  return convolution_output_extent("Conv1D", length, s.padding, s.kernel_size, s.dilation, s.stride);
}

void Conv1d::check_call(const Tensor& input, std::size_t out_length) const {
  const Conv1dSettings& s = settings_;
  if (!input.is_contiguous()) fatal("Conv1D input must be contiguous");
  const std::size_t channels = input.extent(input.rank() - 2);
  // Channels and length are taken from the last two axes, so one check serves [C, L] and [N, C,
  // L]. An out_length passed straight to forward_im2col must equal what output_length computes.
  if (out_length != output_length(input.extent(input.rank() - 1))) {
    fatal("Conv1D output length " + std::to_string(out_length) + " does not fit the input");
  }
  if (channels != s.in_channels) {
    fatal("Conv1D expects " + std::to_string(s.in_channels) + " input channels, got " + std::to_string(channels));
  }
  // per_output is the number of input channels each output reads, and the weight row holds
  // per_output·k values. For example, 6 channels in 3 groups with k = 5 gives 2 channels and rows
  // of 10.
  std::size_t per_output = channels;
  if (s.grouped) {
    if (s.groups == 0) fatal("attempt to divide by zero");
    if (channels % s.groups != 0 || s.out_channels % s.groups != 0) {
      fatal("Conv1D groups must divide in_channels and out_channels");
    }
    per_output = channels / s.groups;
  }
  const std::size_t row = checked_mul(per_output, s.kernel_size);
  const Tensor& w = weight();
  if (w.rank() != 2 || !w.is_contiguous() || w.extent(0) != s.out_channels || w.extent(1) != row) {
    fatal("Conv1D weight must be a contiguous [" + std::to_string(s.out_channels) + ", " + std::to_string(row) +
          "] matrix");
  }
  const Tensor* bias = image_.bias();
  if (bias != nullptr && !bias->is_contiguous()) fatal("Conv1D bias must be contiguous");
}

Tensor Conv1d::forward(Arenas& arenas, Tensor input) const {
  const std::size_t rank = input.rank();
  if (rank != 2 && rank != 3) fatal("Conv1D only works for 2D and 3D inputs");
  const std::size_t out_length = output_length(input.extent(rank - 1));
  // A rank-2 input is a single sample and takes the im2col path directly.
  if (rank == 2) return forward_im2col(arenas, std::move(input), out_length);

  check_call(input, out_length);
  const std::size_t batch = input.extent(0);
  const std::size_t channels = input.extent(1);
  const std::size_t length = input.extent(2);
  // [N, C, L] → [N, C, 1, L]: the two-dimensional layer runs sample by sample (a single
  // sample in place) and gives [N, out, 1, L_out], kept at rank 3 as [N, out, L_out].
  input.assign_contiguous_shape(4, Dims4{batch, channels, 1, length});
  Tensor output = image_.forward(arenas, std::move(input));
  // Only the last three of the four Dims4 slots name extents, so the leading 1 is padding.
  output.assign_contiguous_shape(3, Dims4{1, batch, settings_.out_channels, out_length});
  return output;
}

Tensor Conv1d::forward_im2col(Arenas& arenas, Tensor input, std::size_t out_length) const {
  // forward_im2col is public and may be called without forward, so it checks the rank itself.
  if (input.rank() != 2) index_error(input.rank(), 2);
  check_call(input, out_length);
  const std::size_t channels = input.extent(0);
  const std::size_t length = input.extent(1);
  input.assign_contiguous_shape(3, Dims4{1, channels, 1, length});
  // The image layer returns [out, 1, out_length] here. Reassigning the shape keeps the same
  // contiguous data as [out, out_length].
  Tensor output = image_.forward_im2col(arenas, std::move(input), 1, out_length);
  output.assign_contiguous_shape(2, Dims4{1, 1, settings_.out_channels, out_length});
  return output;
}

}  // namespace nuv
