/*
 * Runs padding, a convolution, an optional 1×1 convolution, normalisation and activation, then a
 * pixel shuffle that spreads each group of upscale channels across the frequency axis. The
 * epilogue fold follows the same rule as the plain block but skips Linear. shuffle_into then
 * rearranges the contiguous convolution output into a fresh heap tensor.
 */
#include "networks/custom_layers/common/conv2d_norm_act_pixelshuffle.h"

#include <optional>
#include <string>
#include <utility>

#include "networks/custom_layers/common/conv2d_norm_act_epilogue.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/layers/float_lanes.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

namespace {

// out[n, c, t, f·r + j] = y[n, j·C + c, t, f], both contiguous.
void shuffle_into(const Tensor& y, std::size_t upscale, std::size_t out_channels, Tensor& out) {
  const std::size_t batch = y.extent(0);
  const std::size_t frames = y.extent(2);
  const std::size_t bins = y.extent(3);
  const std::size_t out_width = bins * upscale;
  // Both tensors are read and written as contiguous arrays, so each element count must fit within
  // its length.
  check_range(0, out.element_count(), out.len());
  check_range(0, y.element_count(), y.len());
  const float* src = y.data();
  float* dst = out.data();
  for (std::size_t n = 0; n < batch; ++n) {
    for (std::size_t c = 0; c < out_channels; ++c) {
      for (std::size_t t = 0; t < frames; ++t) {
        float* out_row = dst + ((n * out_channels + c) * frames + t) * out_width;
        if (upscale == 2) {
          // The two sub-bin rows interleaved, four bins at a time.
          const float* even = src + ((n * 2 * out_channels + c) * frames + t) * bins;
          // The odd row is channel C + c (j = 1), which lies C·T·F floats after channel c (j = 0)
          // of the same batch row.
          const float* odd = even + out_channels * frames * bins;
          std::size_t f = 0;
          for (; f + 4 <= bins; f += 4) {
            const lanes::Lanes4 a = lanes::load(even + f), b = lanes::load(odd + f);
            // Indices 0, 4, 1, 5 give even0, odd0, even1, odd1; with bins = 6 the vector loop
            // covers f = 0…3 and the scalar tail covers f = 4 and 5.
            lanes::store(out_row + 2 * f, __builtin_shufflevector(a, b, 0, 4, 1, 5));
            lanes::store(out_row + 2 * f + 4, __builtin_shufflevector(a, b, 2, 6, 3, 7));
          }
          for (; f < bins; ++f) {
            out_row[2 * f] = even[f];
            out_row[2 * f + 1] = odd[f];
          }
          continue;
        }
        for (std::size_t j = 0; j < upscale; ++j) {
          // Source channel j·C + c feeds bin offset j: with r = 3 and C = 2, output channel 1
          // reads channels 1, 3 and 5.
          const float* in_row = src + ((n * upscale * out_channels + j * out_channels + c) * frames + t) * bins;
          for (std::size_t f = 0; f < bins; ++f) out_row[f * upscale + j] = in_row[f];
        }
      }
    }
  }
}

}  // namespace

Tensor Conv2dNormActPixelShuffle::forward(Arenas& arenas, Tensor input) const {
  if (input.rank() != 4) fatal("Conv2dNormActPixelShuffle expects a 4D input");
  const Dims4 padded = padded_dims(input, padding_);
  (void)conv_.output_extents(padded[2], padded[3]);
  // The normalisation and activation go into the last convolution's store when they can
  // (only ReLU, SiLU and none are accepted, so Linear is never folded).
  const Conv2d& last = pointwise_ ? *pointwise_ : conv_;
  // A Linear activation is never folded, so it reaches the activation check below; only ReLU and
  // SiLU pass that check.
  const bool linear = activation_ == Activation::Linear;
  const std::optional<Conv2dEpilogue> folded =
      linear ? std::nullopt : folded_norm_act(norm_, activation_, last.out_channels(), 4);
  const Conv2dEpilogue conv_epilogue = pointwise_ || !folded ? Conv2dEpilogue{} : *folded;
  Tensor copy = pad(input, padding_, arenas.stack());
  Tensor y = conv_.forward(arenas, copy.view(), conv_epilogue);
  copy.release();
  if (pointwise_) y = pointwise_->forward(arenas, std::move(y), folded.value_or(Conv2dEpilogue{}));
  if (!folded) {
    if (norm_) norm_->forward_in_place(y);
    if (activation_) {
      if (*activation_ != Activation::ReLU && *activation_ != Activation::SiLU) fatal("Unsupported activation");
      apply_activation(y, *activation_);
    }
  }

  // The channel count is checked only after the convolutions have run; for example, upscale 2 with
  // 16 output channels needs 32.
  const std::size_t channels = checked_mul(upscale_, out_channels_);
  if (y.extent(1) != channels) {
    fatal("pixel shuffle expects " + std::to_string(channels) + " channels, got " + std::to_string(y.extent(1)));
  }
  Tensor output =
      arenas.heap().alloc_tensor({y.extent(0), out_channels_, y.extent(2), checked_mul(y.extent(3), upscale_)});
  shuffle_into(y, upscale_, out_channels_, output);
  y.release();
  input.release();
  return output;
}

}  // namespace nuv
