#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/batch_norm_2d.h"
#include "tensor_engine/layers/conv2d/conv2d.h"
#include "tensor_engine/tensor/ops/activation.h"
#include "tensor_engine/tensor/ops/pad.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The up-sampling block: zero padding, a convolution, an optional 1×1 convolution, an
// optional batch normalisation, an optional ReLU or SiLU, then a sub-pixel rearrangement
// that multiplies the frequency axis by `upscale`. Its owner builds the layers (views over
// the loaded model, which must outlive the block).
//
// Rearrangement of y [N, r·C, T', F'] into [N, C, T', F'·r], block-major:
//   out[n, c, t, f·r + j] = y[n, j·C + c, t, f]   for j < r,
// so channel block j (channels j·C … j·C + C − 1) fills sub-bin j of every bin. (This
// is not PyTorch's nn.PixelShuffle channel order, which is channel-major.)
class Conv2dNormActPixelShuffle {
 public:
  Conv2dNormActPixelShuffle(Padding padding, const Conv2d& conv, std::optional<Conv2d> pointwise,
                            std::optional<BatchNorm2d> norm, std::size_t upscale, std::size_t out_channels,
                            std::optional<Activation> activation) noexcept
      : padding_(padding),
        norm_(std::move(norm)),
        pointwise_(pointwise),
        upscale_(upscale),
        out_channels_(out_channels),
        conv_(conv),
        activation_(activation) {}

  // [N, C_in, T, F] in, consumed; [N, out_channels, T', F'·upscale] out in the heap arena.
  // The padded copy (always made) is stack scratch released before return.
  // Fatal: an input of another rank ("Conv2dNormActPixelShuffle expects a 4D input"), the
  // convolution's and normalisation's errors, "Unsupported activation" for an activation
  // other than ReLU, SiLU or none when it is reached, and a convolution output whose
  // channel count is not upscale·out_channels.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor input) const;

  [[nodiscard]] const Padding& padding() const noexcept { return padding_; }
  [[nodiscard]] const std::optional<BatchNorm2d>& norm() const noexcept { return norm_; }
  [[nodiscard]] const std::optional<Conv2d>& pointwise() const noexcept { return pointwise_; }
  [[nodiscard]] std::size_t upscale() const noexcept { return upscale_; }
  [[nodiscard]] std::size_t out_channels() const noexcept { return out_channels_; }
  [[nodiscard]] const Conv2d& conv() const noexcept { return conv_; }
  [[nodiscard]] std::optional<Activation> activation() const noexcept { return activation_; }

 private:
  Padding padding_;
  std::optional<BatchNorm2d> norm_;
  std::optional<Conv2d> pointwise_;
  std::size_t upscale_;
  std::size_t out_channels_;
  Conv2d conv_;
  std::optional<Activation> activation_;
};

}  // namespace nuv
