/*
 * Decides whether a geometry is dense row-major, which is the test assign_contiguous_shape applies
 * before it rewrites strides.
 */
#include "tensor_engine/tensor/strides.h"

#include "tensor_engine/size_arithmetic.h"

namespace nuv {

bool is_dense_row_major(std::size_t rank, const Dims4& dims, const Strides4& strides) {
  if (rank > kMaxRank) return false;
  for (std::size_t k = kMaxRank - rank; k < kMaxRank; ++k) {
    // With a zero extent no element is ever reached, so any strides qualify.
    if (dims[k] == 0) return true;
  }
  std::size_t step = 1;
  for (std::size_t k = kMaxRank; k-- > kMaxRank - rank;) {
    // Extent-1 axes neither get their stride compared nor advance step. For example, dims [3, 1,
    // 4] need strides of only 4 on the outer axis and 1 on the inner one.
    if (dims[k] == 1) continue;
    if (strides[k] < 0 || static_cast<std::size_t>(strides[k]) != step) return false;
    const auto next = mul_sizes(step, dims[k]);
    if (!next) return false;
    step = *next;
  }
  return true;
}

}  // namespace nuv
