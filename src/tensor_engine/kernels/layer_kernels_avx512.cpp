// Compiled for AVX-512 (foundation), AVX2 and FMA as a whole (the pragma below, after the standard headers);
// it runs only after layer_kernel_supported said the processor has them. The lane math
// is instantiated here, and only here, sixteen lanes wide.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tensor_engine/kernels/kernel_table.h"

#if defined(__x86_64__)
#include <immintrin.h>

#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")

#include "tensor_engine/kernels/lane_math.h"

namespace nuv::kernels {

namespace {

// Four matrix rows per pass over y, each column summed over q in order with fused
// multiply-adds; the tail is masked. The walk is row after row, which the hardware's
// stream prefetch follows (software prefetch measured no gain).
void row_times_matrix_avx512(std::size_t n, std::size_t k, float* y, const float* m, std::ptrdiff_t ms,
                             const float* x, std::ptrdiff_t xs) {
  const std::size_t full = n & ~std::size_t{15};
  const __mmask16 mask = static_cast<__mmask16>((1u << (n - full)) - 1u);
  std::memset(y, 0, n * sizeof(float));
  std::size_t q = 0;
  for (; q + 4 <= k; q += 4) {
    const float* r0 = m + static_cast<std::ptrdiff_t>(q) * ms;
    const float* r1 = r0 + ms;
    const float* r2 = r1 + ms;
    const float* r3 = r2 + ms;
    const __m512 x0 = _mm512_set1_ps(x[static_cast<std::ptrdiff_t>(q) * xs]);
    const __m512 x1 = _mm512_set1_ps(x[static_cast<std::ptrdiff_t>(q + 1) * xs]);
    const __m512 x2 = _mm512_set1_ps(x[static_cast<std::ptrdiff_t>(q + 2) * xs]);
    const __m512 x3 = _mm512_set1_ps(x[static_cast<std::ptrdiff_t>(q + 3) * xs]);
    for (std::size_t j = 0; j < full; j += 16) {
      __m512 v = _mm512_loadu_ps(y + j);
      v = _mm512_fmadd_ps(x0, _mm512_loadu_ps(r0 + j), v);
      v = _mm512_fmadd_ps(x1, _mm512_loadu_ps(r1 + j), v);
      v = _mm512_fmadd_ps(x2, _mm512_loadu_ps(r2 + j), v);
      v = _mm512_fmadd_ps(x3, _mm512_loadu_ps(r3 + j), v);
      _mm512_storeu_ps(y + j, v);

    }
    if (full < n) {
      __m512 v = _mm512_maskz_loadu_ps(mask, y + full);
      v = _mm512_fmadd_ps(x0, _mm512_maskz_loadu_ps(mask, r0 + full), v);
      v = _mm512_fmadd_ps(x1, _mm512_maskz_loadu_ps(mask, r1 + full), v);
      v = _mm512_fmadd_ps(x2, _mm512_maskz_loadu_ps(mask, r2 + full), v);
      v = _mm512_fmadd_ps(x3, _mm512_maskz_loadu_ps(mask, r3 + full), v);
      _mm512_mask_storeu_ps(y + full, mask, v);
    }
  }
  for (; q < k; ++q) {
    const float* r = m + static_cast<std::ptrdiff_t>(q) * ms;
    const __m512 xq = _mm512_set1_ps(x[static_cast<std::ptrdiff_t>(q) * xs]);
    for (std::size_t j = 0; j < full; j += 16) {
      _mm512_storeu_ps(y + j, _mm512_fmadd_ps(xq, _mm512_loadu_ps(r + j), _mm512_loadu_ps(y + j)));
    }
    if (full < n) {
      _mm512_mask_storeu_ps(y + full, mask,
                            _mm512_fmadd_ps(xq, _mm512_maskz_loadu_ps(mask, r + full),
                                            _mm512_maskz_loadu_ps(mask, y + full)));
    }
  }
}

}  // namespace

const KernelTable& avx512_kernels() {
  static constexpr KernelTable table{row_times_matrix_avx512, map_floats<16, LaneFunction::exp>, map_floats<16, LaneFunction::sigmoid>, map_floats<16, LaneFunction::tanh>,
                                     gru_gates_lanes<16, true>, gru_gates_lanes<16, false>};
  return table;
}

}  // namespace nuv::kernels

#pragma GCC pop_options

#else

namespace nuv::kernels {
const KernelTable& avx512_kernels() { return portable_kernels(); }
}  // namespace nuv::kernels

#endif
