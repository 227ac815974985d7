/*
 * Rewrites a rank-3 or rank-4 tensor's shape in place as rank 3, merging every axis from position
 * 2 onwards.
 */
#include "tensor_engine/tensor/ops/flatten.h"

#include <string>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv {

void flatten(Tensor& tensor) {
  const std::size_t rank = tensor.rank();
  if (rank < 3) fatal("flatten needs a tensor of rank 3 or 4, got rank " + std::to_string(rank));
  const auto shape = tensor.shape();
  std::size_t merged = 1;
  for (std::size_t k = 2; k < rank; ++k) merged = checked_mul(merged, shape[k]);
  // For example, [2, 3, 4, 5] gives merged = 20, stored as {1, 2, 3, 20}, where the leading 1 pads
  // the rank-3 shape to four entries.
  tensor.assign_contiguous_shape(3, Dims4{1, shape[0], shape[1], merged});
}

}  // namespace nuv
