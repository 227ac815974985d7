/*
 * Reads a rank-3 or rank-4 tensor's extents and strides as a batch of channel planes and allocates
 * the matching pooling output. pool_input is called first and its result then sizes
 * alloc_pool_output.
 */
#include "tensor_engine/layers/pool_input.h"

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv {

PoolInput pool_input(const Tensor& input) {
  const std::size_t rank = input.rank();
  if (rank != 3 && rank != 4) fatal("internal error: entered unreachable code: input dimensionality was checked above");
  // Rank 3 gives c = 0 and rank 4 gives c = 1. Height and width sit at the next two axes.
  const std::size_t c = rank - 3;  // axis of the channels
  const auto stride = [&](std::size_t axis) { return static_cast<std::size_t>(input.stride(axis)); };
  // A rank-3 input gets batch 1 and batch stride 0, so a batch loop runs once at offset 0.
  return PoolInput{rank,
                   rank == 4 ? input.extent(0) : 1,
                   input.extent(c),
                   input.extent(c + 1),
                   input.extent(c + 2),
                   rank == 4 ? stride(0) : 0,
                   stride(c),
                   stride(c + 1),
                   stride(c + 2)};
}

Tensor alloc_pool_output(Arenas& arenas, const PoolInput& input, std::size_t out_height, std::size_t out_width) {
  // The product is discarded, and batch is 1 for rank 3, so both ranks share this single check.
  checked_mul(checked_mul(checked_mul(input.batch, input.channels), out_height), out_width);
  if (input.rank == 3) return arenas.heap().alloc_tensor({input.channels, out_height, out_width});
  return arenas.heap().alloc_tensor({input.batch, input.channels, out_height, out_width});
}

}  // namespace nuv
