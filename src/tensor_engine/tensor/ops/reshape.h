#pragma once

#include <array>
#include <cstdint>

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Gives the tensor the shape `target` of exactly four entries; the result has
// rank 4 and contiguous strides. At most one entry may be the wildcard -1, which
// becomes (element count) / (product of the other entries). Scanning from the last
// entry, a second wildcard fails with "Cannot have multiple wildcards in reshape"
// and any other negative entry with "Invalid reshape input". A zero product of the
// known entries fails with "attempt to divide by zero"; a product that differs
// from the element count is fatal. See view.h for what the geometry operations require.
void reshape(Tensor& tensor, const std::array<std::int64_t, 4>& target);

}  // namespace nuv
