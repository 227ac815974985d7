#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "tensor_engine/size_arithmetic.h"

namespace nuv {

// A tensor has rank 1 to 4 (rank 0 arises only from squeezing a rank-1 tensor,
// and every operation rejects it). Shape and strides are kept as four entries,
// right-aligned: axis k of a rank-r tensor is entry 4 - r + k, leading entries
// are 1.
inline constexpr std::size_t kMaxRank = 4;

using Dims4 = std::array<std::size_t, kMaxRank>;
using Strides4 = std::array<std::ptrdiff_t, kMaxRank>;

// The four-entry right-aligned form of `extents` (at most 4 of them; fatal otherwise).
Dims4 right_aligned_dims(std::span<const std::size_t> extents);

// Product of the extents; fatal when it overflows.
inline std::size_t element_count(std::span<const std::size_t> extents) {
  // A zero extent makes the product 0 however large the others are.
  for (const std::size_t extent : extents) {
    if (extent == 0) return 0;
  }
  std::size_t n = 1;
  for (const std::size_t extent : extents) n = checked_mul(n, extent);
  return n;
}

}  // namespace nuv
