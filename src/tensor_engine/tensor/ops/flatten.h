#pragma once

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Merges the axis at position 2 and every later one: [a, b, c, d] becomes
// [a, b, c·d]; a rank-3 tensor keeps its shape. The result has rank 3 and
// contiguous strides. Fatal for a rank below 3. See view.h for what the geometry
// operations require.
void flatten(Tensor& tensor);

}  // namespace nuv
