#pragma once

#include <cstddef>

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Inserts an axis of extent 1 before the tensor's axis `axis` (axis = rank appends
// it); rank + 1, contiguous strides. Fatal when the rank is already 4 or
// axis > rank. See view.h for what the geometry operations require.
void unsqueeze(Tensor& tensor, std::size_t axis);

}  // namespace nuv
