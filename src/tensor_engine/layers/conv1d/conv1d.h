#pragma once

#include <cstddef>

#include "model_container/records/conv1d_params.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/conv2d/conv2d.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Settings of a one-dimensional convolution, chosen by its owner.
struct Conv1dSettings {
  std::size_t in_channels = 0;
  std::size_t out_channels = 0;
  std::size_t groups = 1;       // read only when `grouped`
  std::size_t padding = 0;      // p zero positions before and after the time axis
  std::size_t dilation = 1;     // d, the spacing between taps
  std::size_t stride = 1;       // s, the step between neighbouring outputs
  std::size_t kernel_size = 1;  // k taps
  // false: one product of the whole weight with the whole column matrix.
  // true: one product per group of in/groups input and out/groups output channels.
  bool grouped = false;
};

// One-dimensional cross-correlation over [C, L] sequences, a view over a Conv1dParams
// record of the loaded model (which must outlive it). Output (o, t) is the bias of o plus
// the sum over the channels c of o's group and the taps j of
//   weight[o, c·k + j] · P[c, t·s + j·d],
// P being the input with p zeros before and after. The weight is [out, (in / groups)·k]
// when grouped, [out, in·k] otherwise.
//
// A sequence is a one-row image: the layer runs the two-dimensional convolution with a
// 1 × k kernel over the input viewed as [C, 1, L]. A grouped layer with one group per
// input channel takes its direct depthwise kernels; other grouped layers multiply per
// group.
//
// Requirements of every call, checked before anything is allocated (fatal otherwise):
// a contiguous input of in_channels channels; a contiguous weight of the shape above; a
// contiguous bias when present; when grouped, groups ≥ 1 dividing both channel counts; a
// padded input at least as long as the dilated kernel. A bias with fewer than out_channels
// values biases the first rows only. A zero stride, and zero groups when grouped, fail
// with "attempt to divide by zero".
class Conv1d {
 public:
  Conv1d(const Conv1dParams& params, const Conv1dSettings& settings) noexcept;

  // Input [C, L] gives [out, L_out]; [N, C, L] gives [N, out, L_out] (also for N = 1 and
  // N = 0), contiguous, in the heap arena. Consumes the input; stack scratch is back where
  // it began on return. Fatal: a rank other than 2 or 3 ("Conv1D only works for 2D and 3D
  // inputs"), then the requirements above.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor input) const;

  // One sample [C, L] whose output length is `out_length` (as output_length gives it): a
  // new [out, out_length] heap tensor. Consumes the input.
  [[nodiscard]] Tensor forward_im2col(Arenas& arenas, Tensor input, std::size_t out_length) const;

  // L_out = ⌊(L + 2·p − d·(k − 1) − 1) / s⌋ + 1. Fatal: a zero stride ("attempt to
  // divide by zero"); a padded input shorter than the dilated kernel, or a length that
  // overflows.
  [[nodiscard]] std::size_t output_length(std::size_t length) const;

  [[nodiscard]] const Tensor& weight() const noexcept { return image_.weight(); }
  [[nodiscard]] const Conv1dSettings& settings() const noexcept { return settings_; }

 private:
  // The call's requirements for a contiguous input [(N,) C, L] and `out_length`.
  void check_call(const Tensor& input, std::size_t out_length) const;

  Conv1dSettings settings_;
  Conv2d image_;  // the same convolution over [C, 1, L]
};

}  // namespace nuv
