#pragma once

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Element-wise activations, in place over one tensor of any strides. Each element is
// computed on its own in single precision, exactly by the formula given (separate
// operations in that order, no fused multiply-add), so grouping elements for speed never
// changes a result. e^x and tanh are the layer kernels' vector forms (kernels::exp_floats,
// kernels::tanh_floats: the same bits on every kernel, within 2 and 3 units in the last
// place of expf and tanhf); erf is the C library's. Over every float of [-110, 110] (beyond
// it the results are exactly 0, 1, x or -0) sigmoid is within 4 units of
// 1 / (1 + expf(-x)), worst where 1 + e^-x passes 2^24 (x near -16.7), and SiLU within 6
// of x · that, worst where the sigmoid is a denormal (x below -87.3). A contiguous tensor
// is processed as one run of its elements; a strided one is walked in row-major order and
// only the elements of its view are touched. A tensor
// without elements is left alone. None allocates or fails on any element value: NaN gives
// NaN, except for ReLU. Fatal only for a rank above 4. The tensor is not released.

// y = x if x > 0, else +0 (so -0 and NaN give +0).
void relu_in_place(Tensor& tensor);

// y = x if x > 0, else 0.01f · x (-0 stays -0, NaN stays NaN).
void leaky_relu_in_place(Tensor& tensor);

// y = (erf(x · 0.70710677f) + 1) · (0.5f · x): the exact (error-function) form, rounded
// as 0.5 · x, then erf, then the sum and the product. Networks reach it through
// apply_activation.
void gelu_in_place(Tensor& tensor);

// y = 1 / (1 + e^-x). A very negative x gives e^-x = +inf and y = 0, never NaN.
void sigmoid_in_place(Tensor& tensor);

// y = x · (1 / (1 + e^-x)).
void silu_in_place(Tensor& tensor);

// y = tanh(x), in [-1, 1] for every finite x.
void tanh_in_place(Tensor& tensor);

}  // namespace nuv
