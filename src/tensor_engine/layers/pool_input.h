#pragma once

#include <cstddef>

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The [N, C, H, W] reading of a pooling layer's input, shared by the two pooling
// layers: a rank-3 input [C, H, W] is one batch. Strides in elements (never negative).
struct PoolInput {
  std::size_t rank;
  std::size_t batch, channels, height, width;
  std::size_t batch_stride, channel_stride, row_stride, column_stride;
};

// Fatal for a rank other than 3 or 4 ("internal error: entered unreachable code: input
// dimensionality was checked above").
PoolInput pool_input(const Tensor& input);

// The contiguous Heap output of the input's rank, [C, oh, ow] or [N, C, oh, ow]; the
// element count is checked for overflow before the heap arena is asked.
Tensor alloc_pool_output(Arenas& arenas, const PoolInput& input, std::size_t out_height, std::size_t out_width);

}  // namespace nuv
