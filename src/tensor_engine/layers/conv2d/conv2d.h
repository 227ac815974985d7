#pragma once

#include <cstddef>
#include <cstdint>

#include "model_container/records/conv2d_params.h"
#include "model_container/records/size_pair.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// How a convolution splits its channels into groups. Chosen by the layer's owner.
enum class Conv2dGroupMode : std::uint8_t {
  // One product of the whole weight [out, in·kh·kw] with the whole column matrix;
  // `groups` is not read.
  Plain = 0,
  // One product per group: weight rows g·cout… with the columns of input channels
  // g·cin…, where cin = in / groups and cout = out / groups. The weight is
  // [out, cin·kh·kw].
  PerGroup = 1,
  // Input channel c feeds the m = out / in output channels c·m … c·m + m − 1, each
  // with its own kernel; the weight is [out, kh·kw]. `groups` is not read.
  Depthwise = 2,
};

// Settings of a convolution. Pairs are [height, width]; in the spectrogram layout
// [N, C, T, F] the height is time and the width frequency.
struct Conv2dSettings {
  std::size_t in_channels = 0;
  std::size_t out_channels = 0;
  std::size_t groups = 1;
  SizePair kernel_size{1, 1};
  SizePair stride{1, 1};
  SizePair padding{0, 0};   // symmetric: ph rows above and below, pw columns left and right
  SizePair dilation{1, 1};  // spacing between kernel taps
  Conv2dGroupMode group_mode = Conv2dGroupMode::Plain;
};

// What an owner applies to every output element right after the bias: its batch
// normalisation's scale and shift of the element's channel (y·scale + shift, a product and
// then a separate sum), then ReLU (y where y > 0, else +0). The direct single-row kernel
// applies it as it stores each output; the other paths in a pass over the finished output.
struct Conv2dEpilogue {
  const float* scale_shift = nullptr;  // nullptr: none; else a (scale, shift) pair per output channel
  bool relu = false;
};

// Two-dimensional cross-correlation, a view over a Conv2dParams record of the loaded
// model (which must outlive it). Output (oc, y, x) is the bias of oc plus the sum over
// the channels c of oc's group and the taps (ky, kx) of
//   weight[oc, (c·kh + ky)·kw + kx] · P[c, y·sh + ky·dh, x·sw + kx·dw],
// P being the input with ph zero rows above and below and pw zero columns on each side.
//
// Plain and PerGroup multiply the weight by the column matrix of im2col (im2col.h),
// except where the output is one row whose kernel rows all lie inside the input (the
// streaming case) or the kernel is 1×1 at unit stride without padding: those are summed
// straight from the input by the layer kernel of kernels/frame_convolution.h, with no
// column matrix. Depthwise runs the direct kernels of depthwise.h, whose summation order
// is fixed.
// Asymmetric padding is the owner's business: it pads the input first.
//
// Requirements of every call, checked before any output is written (fatal otherwise):
// a contiguous input of in_channels channels; a contiguous rank-2 weight of the shape
// the mode names; a contiguous bias when present; for PerGroup, groups ≥ 1 dividing both
// channel counts; for Depthwise, out a multiple of in; a padded input at least as large as
// the dilated kernel. A bias with fewer than out_channels values biases the first rows
// only. Zero stride, zero groups (PerGroup) and zero input channels (Depthwise) fail
// with "attempt to divide by zero", all before any arena is touched.
class Conv2d {
 public:
  Conv2d(const Conv2dParams& params, const Conv2dSettings& settings) noexcept
      : Conv2d(params.weight, params.bias ? &*params.bias : nullptr, settings) {}
  // Over a weight and an optional bias (nullptr: none) of another record of the same
  // layout, which must outlive the layer.
  Conv2d(const Tensor& weight, const Tensor* bias, const Conv2dSettings& settings) noexcept
      : weight_(&weight), bias_(bias), settings_(settings) {}

  // Input [C, H, W] gives [out, oh, ow]; [N, C, H, W] gives [N, out, oh, ow] (also for
  // N = 1 and N = 0), contiguous, in the heap arena. Consumes the input. Stack scratch
  // is back where it began on return. Fatal: a rank other than 3 or 4 ("Conv2D only works
  // for 3D and 4D inputs"), then the requirements above.
  // With an epilogue, every output element has it applied (see Conv2dEpilogue).
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor input, const Conv2dEpilogue& epilogue = {}) const;

  // One sample [C, H, W] whose output extents are oh × ow (as output_extents gives
  // them): a new [out, oh, ow] heap tensor. Consumes the input.
  [[nodiscard]] Tensor forward_im2col(Arenas& arenas, Tensor input, std::size_t oh, std::size_t ow,
                                      const Conv2dEpilogue& epilogue = {}) const;

  // [oh, ow] for an input of height H and width W:
  //   oh = ⌊(H + 2·ph − dh·(kh − 1) − 1) / sh⌋ + 1, likewise ow.
  // Fatal: a zero stride ("attempt to divide by zero", sh tested first), and a padded
  // input smaller than the dilated kernel, whose extent would come out negative.
  [[nodiscard]] SizePair output_extents(std::size_t height, std::size_t width) const;

  [[nodiscard]] const Tensor& weight() const noexcept { return *weight_; }
  // nullptr for a convolution without bias.
  [[nodiscard]] const Tensor* bias() const noexcept { return bias_; }
  [[nodiscard]] const Conv2dSettings& settings() const noexcept { return settings_; }
  [[nodiscard]] std::size_t in_channels() const noexcept { return settings_.in_channels; }
  [[nodiscard]] std::size_t out_channels() const noexcept { return settings_.out_channels; }
  [[nodiscard]] std::size_t groups() const noexcept { return settings_.groups; }
  [[nodiscard]] Conv2dGroupMode group_mode() const noexcept { return settings_.group_mode; }

 private:
  // The call's requirements for a contiguous input [(N,) C, H, W] and output extents
  // [oh, ow] (see above).
  void check_call(const Tensor& input, SizePair extents) const;
  // Writes the convolution of a checked sample [C, H, W] into the contiguous
  // [out_channels, oh·ow] matrix `output`, bias and epilogue included.
  void convolve_into(Arenas& arenas, const Tensor& sample, SizePair extents, Tensor& output,
                     const Conv2dEpilogue& epilogue) const;
  // convolve_into for a Plain or PerGroup convolution the direct single-row kernel takes.
  void convolve_directly(const Tensor& sample, SizePair extents, Tensor& output, const Conv2dEpilogue& epilogue) const;
  void add_bias(Tensor& output, std::size_t positions) const;
  void apply_epilogue(Tensor& output, std::size_t positions, const Conv2dEpilogue& epilogue) const;

  const Tensor* weight_;
  const Tensor* bias_;
  Conv2dSettings settings_;
};

}  // namespace nuv
