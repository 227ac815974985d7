// Compiled for AVX-512 (foundation), AVX2 and FMA as a whole (the target region below, after the
// standard headers); it runs only after layer_kernel_supported said the processor has
// them. Sixteen lanes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tensor_engine/kernels/frame_convolution.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "tensor_engine/kernels/target_region.h"

NUV_TARGET_REGION_BEGIN("avx512f,avx2,fma")

#include "tensor_engine/kernels/frame_convolution_lanes.h"

namespace nuv::kernels {

namespace {

struct Avx512Frame {
  using V = __m512;
  using Mask = __mmask16;
  static constexpr std::size_t kWidth = 16;
  static constexpr std::size_t kVectors = 3;
  // 32 registers: the accumulators, the tap vectors and a broadcast weight.
  static constexpr std::size_t rows_for(std::size_t vectors) { return vectors == 1 ? 16 : vectors == 2 ? 12 : 8; }
  static V splat(float v) { return _mm512_set1_ps(v); }
  static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
  static void store_part(float* p, V v, std::size_t count) {
    _mm512_mask_storeu_ps(p, static_cast<Mask>((1u << count) - 1u), v);
  }
  static V madd(V a, V b, V acc) { return _mm512_fmadd_ps(a, b, acc); }
  static V add(V a, V b) { return _mm512_add_ps(a, b); }
  static V mul(V a, V b) { return _mm512_mul_ps(a, b); }
  static V relu(V a) { return _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(a, _mm512_setzero_ps(), _CMP_GT_OQ), a); }
  static Mask lanes(std::ptrdiff_t lo, std::ptrdiff_t hi) {
    const auto l = static_cast<unsigned>(std::clamp<std::ptrdiff_t>(lo, 0, 16));
    const auto h = static_cast<unsigned>(std::clamp<std::ptrdiff_t>(hi, 0, 16));
    if (h <= l) return 0;
    return static_cast<Mask>(((1u << h) - 1u) & ~((1u << l) - 1u));
  }
  // Masked-off lanes are neither read nor faulted on.
  static V load_masked(const float* row, std::ptrdiff_t offset, Mask m) {
    return _mm512_maskz_loadu_ps(m, row + offset);
  }
  // Rows of up to eight outputs pair kernel columns (see frame_pairs).
  static constexpr bool kPairs = true;
  // Lanes 2l and 2l + 1: lane l·S of a and of b.
  template <std::size_t S>
  static V pair(V a, V b) {
    if constexpr (S == 1) {
      return _mm512_permutex2var_ps(a, _mm512_setr_epi32(0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5, 21, 6, 22, 7, 23), b);
    } else {
      return _mm512_permutex2var_ps(a, _mm512_setr_epi32(0, 16, 2, 18, 4, 20, 6, 22, 8, 24, 10, 26, 12, 28, 14, 30), b);
    }
  }
  // w[0], w[1] in every lane pair.
  static V splat_pair(const float* w) {
    double pair;
    std::memcpy(&pair, w, sizeof pair);
    return _mm512_castpd_ps(_mm512_set1_pd(pair));
  }
  // Lane l < 8: lanes 2l and 2l + 1 summed.
  static V sum_pairs(V a) {
    const __m512i even = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 0, 2, 4, 6, 8, 10, 12, 14);
    const __m512i odd = _mm512_setr_epi32(1, 3, 5, 7, 9, 11, 13, 15, 1, 3, 5, 7, 9, 11, 13, 15);
    return _mm512_add_ps(_mm512_maskz_permutexvar_ps(0xFFFF, even, a), _mm512_maskz_permutexvar_ps(0xFFFF, odd, a));
  }
  static V even(V a, V b) {
    return _mm512_permutex2var_ps(a, _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26, 28, 30), b);
  }
};

}  // namespace

void convolve_frame_avx512(const FrameConvolution& convolution) { convolve_frame_lanes<Avx512Frame>(convolution); }

}  // namespace nuv::kernels

NUV_TARGET_REGION_END

#else

namespace nuv::kernels {
void convolve_frame_portable(const FrameConvolution& convolution);
void convolve_frame_avx512(const FrameConvolution& convolution) { convolve_frame_portable(convolution); }
}  // namespace nuv::kernels

#endif
