#include "tensor_engine/tensor/strides.h"

#include <limits>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv {

Strides4 contiguous_strides(const Dims4& dims) {
  Strides4 strides{};
  std::size_t step = 1;
  for (std::size_t k = kMaxRank; k-- > 0;) {
    strides[k] = static_cast<std::ptrdiff_t>(step);
    if (k > 0) {
      step = checked_mul(step, dims[k]);
      if (step > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) fatal("tensor size overflows");
    }
  }
  return strides;
}

bool is_contiguous(std::size_t rank, const Dims4& dims, const Strides4& strides) {
  if (rank > kMaxRank) return false;
  // Products are formed from the last axis up; an overflowing product cannot
  // match a stored stride, so saturating is enough here.
  std::size_t step = 1;
  for (std::size_t k = kMaxRank; k-- > kMaxRank - rank;) {
    if (strides[k] < 0 || static_cast<std::size_t>(strides[k]) != step) return false;
    const auto next = mul_sizes(step, dims[k]);
    step = next ? *next : SIZE_MAX;
  }
  return true;
}

bool is_dense_row_major(std::size_t rank, const Dims4& dims, const Strides4& strides) {
  if (rank > kMaxRank) return false;
  for (std::size_t k = kMaxRank - rank; k < kMaxRank; ++k) {
    if (dims[k] == 0) return true;
  }
  std::size_t step = 1;
  for (std::size_t k = kMaxRank; k-- > kMaxRank - rank;) {
    if (dims[k] == 1) continue;
    if (strides[k] < 0 || static_cast<std::size_t>(strides[k]) != step) return false;
    const auto next = mul_sizes(step, dims[k]);
    if (!next) return false;
    step = *next;
  }
  return true;
}

}  // namespace nuv
