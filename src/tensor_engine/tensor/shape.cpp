/*
 * Pads an extent list to four entries, right-aligned with leading 1s; for example, [5, 6] becomes
 * [1, 1, 5, 6].
 */
#include "tensor_engine/tensor/shape.h"

#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

Dims4 right_aligned_dims(std::span<const std::size_t> extents) {
  check_rank(extents.size());
  Dims4 dims{1, 1, 1, 1};
  const std::size_t first = kMaxRank - extents.size();
  for (std::size_t k = 0; k < extents.size(); ++k) dims[first + k] = extents[k];
  return dims;
}

}  // namespace nuv
