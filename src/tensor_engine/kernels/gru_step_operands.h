#pragma once

#include <cstddef>

namespace nuv::kernels {

// One GRU step of one row, as kernels::gru_step takes it: raw pointers the caller has
// checked. The weights are right operands with contiguous rows ([I, 3H] and [H, 3H],
// gate columns r, z, n); the biases are 3H values each, both present or both null.
struct GruStepOperands {
  std::size_t input = 0;   // I
  std::size_t hidden = 0;  // H
  const float* x = nullptr;
  std::ptrdiff_t x_step = 1;  // between consecutive inputs
  float* h = nullptr;         // H contiguous values, read and then overwritten
  const float* w_ih = nullptr;
  std::ptrdiff_t w_ih_row_stride = 0;
  const float* w_hh = nullptr;
  std::ptrdiff_t w_hh_row_stride = 0;
  const float* b_ih = nullptr;
  const float* b_hh = nullptr;
  float* gi = nullptr;  // 3H scratch values each, apart from every operand above
  float* gh = nullptr;
};

}  // namespace nuv::kernels
