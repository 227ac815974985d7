#pragma once

#include <cstddef>
#include <cstring>

// The row-times-matrix product (see kernels::row_times_matrix) over the vector operations
// of one instruction set, included by each instruction-set file of the layer kernels
// after its target pragma. Isa provides V, kWidth, splat, load, store, load_part and
// store_part (the first `count` lanes, the others zero) and madd(x, m, acc) = acc + x·m
// (fused or not, as the instruction set does it). Each Isa type lives in one file only,
// so no copy built for one target stands in for another.

template <typename Isa, bool kPart>
inline typename Isa::V load_lanes(const float* p, std::size_t count) {
  if constexpr (kPart) {
    return Isa::load_part(p, count);
  } else {
    return Isa::load(p);
  }
}

// y[j … j + count) += x0·r0[j…] + x1·r1[j…] + x2·r2[j…] + x3·r3[j…], summed in that order.
template <typename Isa, bool kPart>
inline void four_rows(float* y, const float* r0, const float* r1, const float* r2, const float* r3, typename Isa::V x0,
                      typename Isa::V x1, typename Isa::V x2, typename Isa::V x3, std::size_t count) {
  typename Isa::V v = load_lanes<Isa, kPart>(y, count);
  v = Isa::madd(x0, load_lanes<Isa, kPart>(r0, count), v);
  v = Isa::madd(x1, load_lanes<Isa, kPart>(r1, count), v);
  v = Isa::madd(x2, load_lanes<Isa, kPart>(r2, count), v);
  v = Isa::madd(x3, load_lanes<Isa, kPart>(r3, count), v);
  if constexpr (kPart) {
    Isa::store_part(y, v, count);
  } else {
    Isa::store(y, v);
  }
}

// Rows [q, k) of m times x added into y (n columns): blocks of four rows, each a pass
// over y (which stays in the first-level cache), then single rows; every column is summed
// over the rows in order. The walk is row after row, which the hardware's stream prefetch
// follows (software prefetch measured no gain here).
template <typename Isa>
void add_rows_times_matrix(std::size_t n, std::size_t q, std::size_t k, float* y, const float* m, std::ptrdiff_t ms,
                           const float* x, std::ptrdiff_t xs) {
  using V = typename Isa::V;
  constexpr std::size_t W = Isa::kWidth;
  const std::size_t full = n - n % W;
  const std::size_t rest = n - full;
  for (; q + 4 <= k; q += 4) {
    const float* r0 = m + static_cast<std::ptrdiff_t>(q) * ms;
    const float* r1 = r0 + ms;
    const float* r2 = r1 + ms;
    const float* r3 = r2 + ms;
    const V x0 = Isa::splat(x[static_cast<std::ptrdiff_t>(q) * xs]);
    const V x1 = Isa::splat(x[static_cast<std::ptrdiff_t>(q + 1) * xs]);
    const V x2 = Isa::splat(x[static_cast<std::ptrdiff_t>(q + 2) * xs]);
    const V x3 = Isa::splat(x[static_cast<std::ptrdiff_t>(q + 3) * xs]);
    for (std::size_t j = 0; j < full; j += W) {
      four_rows<Isa, false>(y + j, r0 + j, r1 + j, r2 + j, r3 + j, x0, x1, x2, x3, W);
    }
    if (rest != 0) four_rows<Isa, true>(y + full, r0 + full, r1 + full, r2 + full, r3 + full, x0, x1, x2, x3, rest);
  }
  for (; q < k; ++q) {
    const float* r = m + static_cast<std::ptrdiff_t>(q) * ms;
    const V xq = Isa::splat(x[static_cast<std::ptrdiff_t>(q) * xs]);
    for (std::size_t j = 0; j < full; j += W) Isa::store(y + j, Isa::madd(xq, Isa::load(r + j), Isa::load(y + j)));
    if (rest != 0) {
      Isa::store_part(y + full, Isa::madd(xq, Isa::load_part(r + full, rest), Isa::load_part(y + full, rest)), rest);
    }
  }
}

template <typename Isa>
void row_times_matrix_lanes(std::size_t n, std::size_t k, float* y, const float* m, std::ptrdiff_t ms, const float* x,
                            std::ptrdiff_t xs) {
  std::memset(y, 0, n * sizeof(float));
  add_rows_times_matrix<Isa>(n, 0, k, y, m, ms, x, xs);
}
