#pragma once

#include <cstdint>

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Geometry-only operations: they rewrite rank, shape and strides in place and
// leave storage, data and len alone. They need a tensor laid out in row-major
// order (a strided view is copied to contiguous storage first); the new strides
// are contiguous. Tensor::slice, the sub-range view, is defined with them.

// Removes the axis at `axis` (negative counts from the end, -1 = last); rank - 1.
// The removed extent is not examined. Fatal when the rank is 0 or the axis is
// outside the tensor's axes.
void squeeze(Tensor& tensor, std::int64_t axis);

}  // namespace nuv
