// Compiled for AVX2 and FMA as a whole (the pragma below, after the standard headers);
// it runs only after layer_kernel_supported said the processor has both. The lane math
// is instantiated here, and only here, eight lanes wide.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tensor_engine/kernels/kernel_table.h"

#if defined(__x86_64__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx2,fma")

#include "tensor_engine/kernels/lane_math.h"

namespace nuv::kernels {

namespace {

// Lanes j < n − full of a tail: all ones in the first (n − full) lanes.
__m256i tail_mask(std::size_t count) {
  alignas(32) static const std::int32_t ramp[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)),
                            _mm256_load_si256(reinterpret_cast<const __m256i*>(ramp)));
}

// Four matrix rows per pass over y, each column summed over q in order with fused
// multiply-adds. The walk is row after row, which the hardware's stream prefetch
// follows (software prefetch measured no gain).
void row_times_matrix_avx2(std::size_t n, std::size_t k, float* y, const float* m, std::ptrdiff_t ms,
                           const float* x, std::ptrdiff_t xs) {
  const std::size_t full = n & ~std::size_t{7};
  const __m256i mask = tail_mask(n - full);
  std::memset(y, 0, n * sizeof(float));
  std::size_t q = 0;
  for (; q + 4 <= k; q += 4) {
    const float* r0 = m + static_cast<std::ptrdiff_t>(q) * ms;
    const float* r1 = r0 + ms;
    const float* r2 = r1 + ms;
    const float* r3 = r2 + ms;
    const __m256 x0 = _mm256_set1_ps(x[static_cast<std::ptrdiff_t>(q) * xs]);
    const __m256 x1 = _mm256_set1_ps(x[static_cast<std::ptrdiff_t>(q + 1) * xs]);
    const __m256 x2 = _mm256_set1_ps(x[static_cast<std::ptrdiff_t>(q + 2) * xs]);
    const __m256 x3 = _mm256_set1_ps(x[static_cast<std::ptrdiff_t>(q + 3) * xs]);
    for (std::size_t j = 0; j < full; j += 8) {
      __m256 v = _mm256_loadu_ps(y + j);
      v = _mm256_fmadd_ps(x0, _mm256_loadu_ps(r0 + j), v);
      v = _mm256_fmadd_ps(x1, _mm256_loadu_ps(r1 + j), v);
      v = _mm256_fmadd_ps(x2, _mm256_loadu_ps(r2 + j), v);
      v = _mm256_fmadd_ps(x3, _mm256_loadu_ps(r3 + j), v);
      _mm256_storeu_ps(y + j, v);

    }
    if (full < n) {
      __m256 v = _mm256_maskload_ps(y + full, mask);
      v = _mm256_fmadd_ps(x0, _mm256_maskload_ps(r0 + full, mask), v);
      v = _mm256_fmadd_ps(x1, _mm256_maskload_ps(r1 + full, mask), v);
      v = _mm256_fmadd_ps(x2, _mm256_maskload_ps(r2 + full, mask), v);
      v = _mm256_fmadd_ps(x3, _mm256_maskload_ps(r3 + full, mask), v);
      _mm256_maskstore_ps(y + full, mask, v);
    }
  }
  for (; q < k; ++q) {
    const float* r = m + static_cast<std::ptrdiff_t>(q) * ms;
    const __m256 xq = _mm256_set1_ps(x[static_cast<std::ptrdiff_t>(q) * xs]);
    for (std::size_t j = 0; j < full; j += 8) {
      _mm256_storeu_ps(y + j, _mm256_fmadd_ps(xq, _mm256_loadu_ps(r + j), _mm256_loadu_ps(y + j)));
    }
    if (full < n) {
      _mm256_maskstore_ps(y + full, mask,
                          _mm256_fmadd_ps(xq, _mm256_maskload_ps(r + full, mask), _mm256_maskload_ps(y + full, mask)));
    }
  }
}

}  // namespace

const KernelTable& avx2_kernels() {
  static constexpr KernelTable table{row_times_matrix_avx2, map_floats<8, LaneFunction::exp>, map_floats<8, LaneFunction::sigmoid>, map_floats<8, LaneFunction::tanh>,
                                     gru_gates_lanes<8, true>, gru_gates_lanes<8, false>};
  return table;
}

}  // namespace nuv::kernels

#pragma GCC pop_options

#else

namespace nuv::kernels {
const KernelTable& avx2_kernels() { return portable_kernels(); }
}  // namespace nuv::kernels

#endif
