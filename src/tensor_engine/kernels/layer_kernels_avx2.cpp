// Compiled for AVX2 and FMA as a whole (the target region below, after the standard headers);
// it runs only after layer_kernel_supported said the processor has both. The lane math
// is instantiated here, and only here, eight lanes wide.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tensor_engine/kernels/kernel_table.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "tensor_engine/kernels/target_region.h"

NUV_TARGET_REGION_BEGIN("avx2,fma")

#include "tensor_engine/kernels/gru_step_lanes.h"
#include "tensor_engine/kernels/lane_math.h"
#include "tensor_engine/kernels/row_times_matrix_lanes.h"

namespace nuv::kernels {

namespace {

struct Avx2 {
  using V = __m256;
  static constexpr std::size_t kWidth = 8;
  static V splat(float v) { return _mm256_set1_ps(v); }
  static V load(const float* p) { return _mm256_loadu_ps(p); }
  static void store(float* p, V v) { _mm256_storeu_ps(p, v); }
  // All ones in the first `count` lanes.
  static __m256i mask(std::size_t count) {
    return _mm256_cmpgt_epi32(_mm256_set1_epi32(static_cast<int>(count)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  }
  static V load_part(const float* p, std::size_t count) { return _mm256_maskload_ps(p, mask(count)); }
  static void store_part(float* p, V v, std::size_t count) { _mm256_maskstore_ps(p, mask(count), v); }
  static V madd(V x, V m, V acc) { return _mm256_fmadd_ps(x, m, acc); }
};

}  // namespace

const KernelTable& avx2_kernels() {
  static constexpr KernelTable table{row_times_matrix_lanes<Avx2>,
                                     map_floats<8, LaneFunction::exp>,
                                     map_floats<8, LaneFunction::sigmoid>,
                                     map_floats<8, LaneFunction::tanh>,
                                     gru_gates_lanes<8, true>,
                                     gru_gates_lanes<8, false>,
                                     gru_step_lanes<Avx2, 8>};
  return table;
}

}  // namespace nuv::kernels

NUV_TARGET_REGION_END

#else

namespace nuv::kernels {
const KernelTable& avx2_kernels() { return portable_kernels(); }
}  // namespace nuv::kernels

#endif
