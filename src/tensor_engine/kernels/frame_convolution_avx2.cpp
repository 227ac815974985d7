// Compiled for AVX2 and FMA as a whole (the target region below, after the standard headers); it
// runs only after layer_kernel_supported said the processor has both. Eight lanes.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "tensor_engine/kernels/frame_convolution.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "tensor_engine/kernels/target_region.h"

NUV_TARGET_REGION_BEGIN("avx2,fma")

#include "tensor_engine/kernels/frame_convolution_lanes.h"

namespace nuv::kernels {

namespace {

struct Avx2Frame {
  using V = __m256;
  using Mask = __m256i;
  static constexpr std::size_t kWidth = 8;
  static constexpr std::size_t kVectors = 3;
  // 16 registers: the accumulators, the tap vectors and a broadcast weight.
  static constexpr std::size_t rows_for(std::size_t vectors) { return vectors == 1 ? 8 : vectors == 2 ? 6 : 4; }
  static V splat(float v) { return _mm256_set1_ps(v); }
  static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  static void store_part(float* p, V v, std::size_t count) {
    _mm256_maskstore_ps(p, lanes(0, static_cast<std::ptrdiff_t>(count)), v);
  }
  static V madd(V a, V b, V acc) { return _mm256_fmadd_ps(a, b, acc); }
  static constexpr bool kPairs = false;
  static V add(V a, V b) { return _mm256_add_ps(a, b); }
  static V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  // max returns its second operand for NaN and for a pair of zeros: -0 and NaN give +0.
  static V relu(V a) { return _mm256_max_ps(a, _mm256_setzero_ps()); }
  static Mask lanes(std::ptrdiff_t lo, std::ptrdiff_t hi) {
    const auto l = static_cast<int>(std::clamp<std::ptrdiff_t>(lo, 0, 8));
    const auto h = static_cast<int>(std::clamp<std::ptrdiff_t>(hi, 0, 8));
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    return _mm256_and_si256(_mm256_cmpgt_epi32(_mm256_set1_epi32(h), lane),
                            _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(l - 1)));
  }
  // Masked-off lanes are neither read nor faulted on.
  static V load_masked(const float* row, std::ptrdiff_t offset, Mask m) { return _mm256_maskload_ps(row + offset, m); }
  // [a0 a2 b0 b2 | a4 a6 b4 b6], then the 64-bit pairs reordered 0, 2, 1, 3.
  static V even(V a, V b) {
    const __m256 pairs = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));
    return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(pairs), _MM_SHUFFLE(3, 1, 2, 0)));
  }
};

}  // namespace

void convolve_frame_avx2(const FrameConvolution& convolution) { convolve_frame_lanes<Avx2Frame>(convolution); }

}  // namespace nuv::kernels

NUV_TARGET_REGION_END

#else

namespace nuv::kernels {
void convolve_frame_portable(const FrameConvolution& convolution);
void convolve_frame_avx2(const FrameConvolution& convolution) { convolve_frame_portable(convolution); }
}  // namespace nuv::kernels

#endif
