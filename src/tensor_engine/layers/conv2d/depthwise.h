#pragma once

#include <cstdint>

#include "tensor_engine/layers/conv2d/im2col.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The kernels of a depthwise convolution, where input channel c alone feeds the
// m = out / C output channels c·m … c·m + m − 1. Every output element is a sum that
// starts at 0 and adds weight · input for the taps t = ky·kw + kx in ascending order
// (ky outer, kx inner), each product rounded before its addition.
enum class DepthwisePath : std::uint8_t {
  OneTap,     // 1×1, no padding, unit dilation, any stride
  ThreeTaps,  // 1×3, unit dilation, any padding and stride
  NineTaps,   // 3×3, unit dilation, any padding and stride
  General,    // any other kernel
};

// The first path whose condition holds.
[[nodiscard]] DepthwisePath depthwise_path(const Im2colGeometry& geometry) noexcept;

// output[oc, y, x] = Σ_t weight[oc, t] · P[c, y·sh + ky·dh, x·sw + kx·dw] for oc = c·m + j,
// P the zero-padded input, no bias. The direct paths (one, three and nine taps) skip
// taps that fall into the padding; the general path adds weight · 0 for them, as a
// product with a column matrix would (it differs only for an infinite or NaN weight).
// No padded copy and no column matrix is made; nothing is allocated.
//
// input: contiguous [C, H, W]; weight: contiguous [out, kh·kw]; output: contiguous with
// out·oh·ow elements, fully written. Fatal: C = 0 or a zero stride ("attempt to divide
// by zero"), out not a multiple of C, other shapes, output extents reaching beyond the
// padded input.
void depthwise_conv2d_into(const Tensor& input, const Tensor& weight, const Im2colGeometry& geometry, Tensor& output);

}  // namespace nuv
