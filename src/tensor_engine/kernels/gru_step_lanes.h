#pragma once

#include <cstddef>
#include <cstring>

#include "tensor_engine/kernels/gru_step_operands.h"
#include "tensor_engine/kernels/lane_math.h"
#include "tensor_engine/kernels/row_times_matrix_lanes.h"

// One GRU step of one row (see kernels::gru_step) over the vector operations of one
// instruction set, included by each instruction-set file after its target pragma.

// Both products of the step in one walk: for each block of four rows the matching rows
// of W_ih and W_hh are read together, so the two weight streams advance side by side
// (the hardware's stream prefetch follows both; software prefetch one or three blocks
// ahead measured slower). Each product keeps
// the summation order of row_times_matrix_lanes; the gate math follows on the two
// results while they are still in the first-level cache.
template <typename Isa, int W>
void gru_step_lanes(const nuv::kernels::GruStepOperands& s) {
  using V = typename Isa::V;
  constexpr std::size_t kWidth = Isa::kWidth;
  const std::size_t n = 3 * s.hidden;
  const std::size_t full = n - n % kWidth;
  const std::size_t rest = n - full;
  std::memset(s.gi, 0, n * sizeof(float));
  std::memset(s.gh, 0, n * sizeof(float));
  const std::size_t common = s.input < s.hidden ? s.input : s.hidden;
  const std::ptrdiff_t as = s.w_ih_row_stride, bs = s.w_hh_row_stride;
  std::size_t q = 0;
  for (; q + 4 <= common; q += 4) {
    const float* a0 = s.w_ih + static_cast<std::ptrdiff_t>(q) * as;
    const float* a1 = a0 + as;
    const float* a2 = a1 + as;
    const float* a3 = a2 + as;
    const float* b0 = s.w_hh + static_cast<std::ptrdiff_t>(q) * bs;
    const float* b1 = b0 + bs;
    const float* b2 = b1 + bs;
    const float* b3 = b2 + bs;
    const float* x = s.x + static_cast<std::ptrdiff_t>(q) * s.x_step;
    const V x0 = Isa::splat(x[0]), x1 = Isa::splat(x[s.x_step]), x2 = Isa::splat(x[2 * s.x_step]),
            x3 = Isa::splat(x[3 * s.x_step]);
    const V h0 = Isa::splat(s.h[q]), h1 = Isa::splat(s.h[q + 1]), h2 = Isa::splat(s.h[q + 2]),
            h3 = Isa::splat(s.h[q + 3]);
    for (std::size_t j = 0; j < full; j += kWidth) {
      four_rows<Isa, false>(s.gi + j, a0 + j, a1 + j, a2 + j, a3 + j, x0, x1, x2, x3, kWidth);
      four_rows<Isa, false>(s.gh + j, b0 + j, b1 + j, b2 + j, b3 + j, h0, h1, h2, h3, kWidth);
    }
    if (rest != 0) {
      four_rows<Isa, true>(s.gi + full, a0 + full, a1 + full, a2 + full, a3 + full, x0, x1, x2, x3, rest);
      four_rows<Isa, true>(s.gh + full, b0 + full, b1 + full, b2 + full, b3 + full, h0, h1, h2, h3, rest);
    }
  }
  add_rows_times_matrix<Isa>(n, q, s.input, s.gi, s.w_ih, as, s.x, s.x_step);
  add_rows_times_matrix<Isa>(n, q, s.hidden, s.gh, s.w_hh, bs, s.h, 1);
  if (s.b_ih != nullptr && s.b_hh != nullptr) {
    gru_gates_lanes<W, true>(s.hidden, s.gi, s.gh, s.b_ih, s.b_hh, s.h);
  } else {
    gru_gates_lanes<W, false>(s.hidden, s.gi, s.gh, nullptr, nullptr, s.h);
  }
}
