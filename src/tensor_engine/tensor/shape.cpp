#include "tensor_engine/tensor/shape.h"

#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

Dims4 right_aligned_dims(std::span<const std::size_t> extents) {
  check_rank(extents.size());
  Dims4 dims{1, 1, 1, 1};
  const std::size_t first = kMaxRank - extents.size();
  for (std::size_t k = 0; k < extents.size(); ++k) dims[first + k] = extents[k];
  return dims;
}

std::size_t element_count(std::span<const std::size_t> extents) {
  // A zero extent makes the product 0 however large the others are.
  for (const std::size_t extent : extents) {
    if (extent == 0) return 0;
  }
  std::size_t n = 1;
  for (const std::size_t extent : extents) n = checked_mul(n, extent);
  return n;
}

}  // namespace nuv
