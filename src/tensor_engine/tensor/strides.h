#pragma once

#include <cstddef>
#include <cstdint>

#include "tensor_engine/size_arithmetic.h"

#include "tensor_engine/tensor/shape.h"

namespace nuv {

// Row-major strides over all four entries: [s1·s2·s3, s2·s3, s3, 1].
// Fatal when a product overflows.
inline Strides4 contiguous_strides(const Dims4& dims) {
  const std::size_t s2 = dims[3];
  const std::size_t s1 = checked_mul(s2, dims[2]);
  const std::size_t s0 = checked_mul(s1, dims[1]);
  constexpr auto kLargest = static_cast<std::size_t>(PTRDIFF_MAX);
  if (s0 > kLargest || s1 > kLargest || s2 > kLargest) size_overflow();
  return {static_cast<std::ptrdiff_t>(s0), static_cast<std::ptrdiff_t>(s1), static_cast<std::ptrdiff_t>(s2), 1};
}

// The contiguity test of the engine's fast paths: the last `rank` strides equal
// the row-major strides of the shape. Leading entries beyond the rank are not compared.
inline bool is_contiguous(std::size_t rank, const Dims4& dims, const Strides4& strides) {
  if (rank > kMaxRank) return false;
  // Products are formed from the last axis up; an overflowing product cannot
  // match a stored stride, so saturating is enough here.
  std::size_t step = 1;
  for (std::size_t k = kMaxRank; k-- > kMaxRank - rank;) {
    if (strides[k] < 0 || static_cast<std::size_t>(strides[k]) != step) return false;
    if (__builtin_mul_overflow(step, dims[k], &step)) step = SIZE_MAX;
  }
  return true;
}

// Whether the elements lie in row-major order without gaps, ignoring the strides
// of axes of extent 1 (they are never stepped along). Such a tensor may be given
// a new shape by rewriting its strides; any tensor without elements qualifies.
bool is_dense_row_major(std::size_t rank, const Dims4& dims, const Strides4& strides);

}  // namespace nuv
