/*
 * Inserts an extent-1 axis by rebuilding the padded extents with one more axis and applying them
 * through assign_contiguous_shape.
 */
#include "tensor_engine/tensor/ops/unsqueeze.h"

#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

void unsqueeze(Tensor& tensor, std::size_t axis) {
  const std::size_t rank = tensor.rank();
  // Rank 4 leaves no room for another axis.
  checked_index(rank, kMaxRank);
  checked_index(axis, rank + 1);
  const auto old_shape = tensor.shape();
  Dims4 dims{1, 1, 1, 1};
  std::size_t out = kMaxRank - (rank + 1);
  for (std::size_t k = 0; k < rank; ++k) {
    // Example: shape [2, 3] with axis 1 gives [1, 2, 1, 3]. With axis = rank nothing is inserted
    // here, and the last slot keeps its initial 1.
    if (k == axis) dims[out++] = 1;
    dims[out++] = old_shape[k];
  }
  tensor.assign_contiguous_shape(rank + 1, dims);
}

}  // namespace nuv
