#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tensor_engine/kernels/kernel_table.h"
#include "tensor_engine/kernels/lane_math.h"

namespace nuv::kernels {

namespace {

using L = Lanes<4>;  // one SSE register, present on every x86-64

// Four matrix rows per pass over y, each column summed over q in order, a product and
// then a separate sum.
void row_times_matrix_portable(std::size_t n, std::size_t k, float* y, const float* m, std::ptrdiff_t ms,
                               const float* x, std::ptrdiff_t xs) {
  std::memset(y, 0, n * sizeof(float));
  std::size_t q = 0;
  for (; q + 4 <= k; q += 4) {
    const float* r0 = m + static_cast<std::ptrdiff_t>(q) * ms;
    const float* r1 = r0 + ms;
    const float* r2 = r1 + ms;
    const float* r3 = r2 + ms;
    const float x0 = x[static_cast<std::ptrdiff_t>(q) * xs], x1 = x[static_cast<std::ptrdiff_t>(q + 1) * xs];
    const float x2 = x[static_cast<std::ptrdiff_t>(q + 2) * xs], x3 = x[static_cast<std::ptrdiff_t>(q + 3) * xs];
    std::size_t j = 0;
    for (; j + 4 <= n; j += 4) {
      L::F v = L::load(y + j);
      v = v + x0 * L::load(r0 + j);
      v = v + x1 * L::load(r1 + j);
      v = v + x2 * L::load(r2 + j);
      v = v + x3 * L::load(r3 + j);
      L::store(y + j, v);
    }
    for (; j < n; ++j) y[j] = (((y[j] + x0 * r0[j]) + x1 * r1[j]) + x2 * r2[j]) + x3 * r3[j];
  }
  for (; q < k; ++q) {
    const float* r = m + static_cast<std::ptrdiff_t>(q) * ms;
    const float xq = x[static_cast<std::ptrdiff_t>(q) * xs];
    for (std::size_t j = 0; j < n; ++j) y[j] = y[j] + xq * r[j];
  }
}

}  // namespace

const KernelTable& portable_kernels() {
  static constexpr KernelTable table{row_times_matrix_portable, map_floats<4, LaneFunction::exp>, map_floats<4, LaneFunction::sigmoid>, map_floats<4, LaneFunction::tanh>,
                                     gru_gates_lanes<4, true>, gru_gates_lanes<4, false>};
  return table;
}

}  // namespace nuv::kernels
