/*
 * Builds the portable kernel table from the shared lane templates at four lanes, with Portable
 * adapting Lanes<4> to the interface that row_times_matrix_lanes and gru_step_lanes call.
 */
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tensor_engine/kernels/gru_step_lanes.h"
#include "tensor_engine/kernels/kernel_table.h"
#include "tensor_engine/kernels/lane_math.h"
#include "tensor_engine/kernels/row_times_matrix_lanes.h"

namespace nuv::kernels {

namespace {

// One SSE register, present on every x86-64; a product and then a separate sum.
struct Portable {
  using V = Lanes<4>::F;
  static constexpr std::size_t kWidth = 4;
  static V splat(float v) { return Lanes<4>::splat(v); }
  static V load(const float* p) { return Lanes<4>::load(p); }
  static void store(float* p, V v) { Lanes<4>::store(p, v); }
  // Copies count floats into a zeroed buffer, so nothing past p + count is read; count 3 gives p0,
  // p1, p2, 0.
  static V load_part(const float* p, std::size_t count) {
    float lanes[4] = {};
    std::memcpy(lanes, p, count * sizeof(float));
    return load(lanes);
  }
  static void store_part(float* p, V v, std::size_t count) {
    float lanes[4];
    store(lanes, v);
    std::memcpy(p, lanes, count * sizeof(float));
  }
  // This is a product and then a separate sum, with two roundings, so products can differ in the
  // last bits from the AVX tables, which use fused multiply-add.
  static V madd(V x, V m, V acc) { return acc + x * m; }
};

}  // namespace

const KernelTable& portable_kernels() {
  static constexpr KernelTable table{
      row_times_matrix_lanes<Portable>,  map_floats<4, LaneFunction::exp>, map_floats<4, LaneFunction::sigmoid>,
      map_floats<4, LaneFunction::tanh>, gru_gates_lanes<4, true>,         gru_gates_lanes<4, false>,
      gru_step_lanes<Portable, 4>};
  return table;
}

}  // namespace nuv::kernels
