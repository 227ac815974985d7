#pragma once

#include <cstddef>

#include "tensor_engine/kernels/gru_step_operands.h"

// The layer kernels of one instruction set, as kernels::* dispatches to them.
namespace nuv::kernels {

struct KernelTable {
  void (*row_times_matrix)(std::size_t n, std::size_t k, float* y, const float* m, std::ptrdiff_t m_row_stride,
                           const float* x, std::ptrdiff_t x_step);
  void (*exp)(const float* src, float* dst, std::size_t n);
  void (*sigmoid)(const float* src, float* dst, std::size_t n);
  void (*tanh)(const float* src, float* dst, std::size_t n);
  void (*gru_gates_biased)(std::size_t hidden, const float* gi, const float* gh, const float* bi, const float* bh,
                           float* h);
  void (*gru_gates_plain)(std::size_t hidden, const float* gi, const float* gh, const float* bi, const float* bh,
                          float* h);
  void (*gru_step)(const GruStepOperands& step);
};

const KernelTable& portable_kernels();
// Only on processors layer_kernel_supported says run them.
const KernelTable& avx2_kernels();
const KernelTable& avx512_kernels();

}  // namespace nuv::kernels
