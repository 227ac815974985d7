#pragma once

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Turns every row along the last axis into a probability distribution, in place:
// x ← exp(x − top) / Σ exp(x − top), top being the row's maximum with NaN skipped,
// the sum accumulated in index order. Subtracting the maximum keeps large values
// finite; a NaN in a row makes that whole row NaN (through the sum). A tensor
// without elements is left alone; a rank-0 tensor's single element becomes 1.
// Any non-negative strides; the reach is checked before an element is touched.
void softmax(Tensor& tensor);

}  // namespace nuv
