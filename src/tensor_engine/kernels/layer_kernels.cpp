/*
 * Forwards each kernels:: entry point to the function pointer with the same role in the
 * KernelTable for the requested LayerKernel, so callers pick an instruction set on each call and
 * the table functions do the work.
 */
#include "tensor_engine/kernels/layer_kernels.h"

#include "tensor_engine/kernels/kernel_table.h"

namespace nuv::kernels {

namespace {

// AVX-512 and AVX2 get their own tables; portable, and any value outside the enum, falls through
// to the portable table.
const KernelTable& table(LayerKernel kernel) {
  switch (kernel) {
    case LayerKernel::avx512:
      return avx512_kernels();
    case LayerKernel::avx2:
      return avx2_kernels();
    case LayerKernel::portable:
      break;
  }
  return portable_kernels();
}

}  // namespace

void row_times_matrix(LayerKernel kernel, std::size_t n, std::size_t k, float* y, const float* m,
                      std::ptrdiff_t m_row_stride, const float* x, std::ptrdiff_t x_step) {
  table(kernel).row_times_matrix(n, k, y, m, m_row_stride, x, x_step);
}

void exp_floats(LayerKernel kernel, const float* src, float* dst, std::size_t n) { table(kernel).exp(src, dst, n); }

void sigmoid_floats(LayerKernel kernel, const float* src, float* dst, std::size_t n) {
  table(kernel).sigmoid(src, dst, n);
}

void tanh_floats(LayerKernel kernel, const float* src, float* dst, std::size_t n) { table(kernel).tanh(src, dst, n); }

void gru_gates(LayerKernel kernel, std::size_t hidden, const float* gi, const float* gh, const float* bi,
               const float* bh, float* h) {
  const KernelTable& t = table(kernel);
  // The biased variant needs both biases; if either is null, both are dropped and the plain
  // variant gets nullptrs.
  if (bi != nullptr && bh != nullptr) {
    t.gru_gates_biased(hidden, gi, gh, bi, bh, h);
  } else {
    t.gru_gates_plain(hidden, gi, gh, nullptr, nullptr, h);
  }
}

void gru_step(LayerKernel kernel, const GruStepOperands& step) { table(kernel).gru_step(step); }

}  // namespace nuv::kernels
