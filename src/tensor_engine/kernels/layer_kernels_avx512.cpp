// Compiled for AVX-512 (foundation), AVX2 and FMA as a whole (the target region below, after the
// standard headers); it runs only after layer_kernel_supported said the processor has
// them. The lane math is instantiated here, and only here, sixteen lanes wide.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tensor_engine/kernels/kernel_table.h"

#if defined(__x86_64__)
#include <immintrin.h>

#include "tensor_engine/kernels/target_region.h"

NUV_TARGET_REGION_BEGIN("avx512f,avx2,fma")

#include "tensor_engine/kernels/gru_step_lanes.h"
#include "tensor_engine/kernels/lane_math.h"
#include "tensor_engine/kernels/row_times_matrix_lanes.h"

namespace nuv::kernels {

namespace {

struct Avx512 {
  using V = __m512;
  static constexpr std::size_t kWidth = 16;
  static V splat(float v) { return _mm512_set1_ps(v); }
  static V load(const float* p) { return _mm512_loadu_ps(p); }
  static void store(float* p, V v) { _mm512_storeu_ps(p, v); }
  static __mmask16 mask(std::size_t count) { return static_cast<__mmask16>((1u << count) - 1u); }
  static V load_part(const float* p, std::size_t count) { return _mm512_maskz_loadu_ps(mask(count), p); }
  static void store_part(float* p, V v, std::size_t count) { _mm512_mask_storeu_ps(p, mask(count), v); }
  static V madd(V x, V m, V acc) { return _mm512_fmadd_ps(x, m, acc); }
};

}  // namespace

const KernelTable& avx512_kernels() {
  static constexpr KernelTable table{
      row_times_matrix_lanes<Avx512>,     map_floats<16, LaneFunction::exp>, map_floats<16, LaneFunction::sigmoid>,
      map_floats<16, LaneFunction::tanh>, gru_gates_lanes<16, true>,         gru_gates_lanes<16, false>,
      gru_step_lanes<Avx512, 16>};
  return table;
}

}  // namespace nuv::kernels

NUV_TARGET_REGION_END

#else

namespace nuv::kernels {
const KernelTable& avx512_kernels() { return portable_kernels(); }
}  // namespace nuv::kernels

#endif
