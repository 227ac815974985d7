#pragma once

#include <cstddef>

#include "tensor_engine/kernels/gru_step_operands.h"
#include "tensor_engine/kernels/layer_kernel.h"

// The inner loops of the linear, recurrent and activation layers, one implementation per
// instruction set (see LayerKernel). Callers pass raw, already checked pointers; nothing
// here allocates, locks or checks bounds.
namespace nuv::kernels {

// y[j] = Σ_q x[q · x_step] · m[q · m_row_stride + j] for j < n, q < k: a row vector times
// a matrix whose rows are contiguous, summed over q in order for every j (y is written,
// never read; k = 0 writes zeros). The matrix is read once, row after row. y must not
// overlap m or x.
void row_times_matrix(LayerKernel kernel, std::size_t n, std::size_t k, float* y, const float* m,
                      std::ptrdiff_t m_row_stride, const float* x, std::ptrdiff_t x_step);

// dst[i] = f(src[i]) for i < n; dst may be src. The results are within a few units in the
// last place of the single-precision C library's results (bounds in the tests), equal
// bit for bit on every kernel, and keep NaN, ±0, ±inf and the limits:
//   exp:     e^v; overflow gives +inf, underflow denormals and then +0
//   sigmoid: 1 / (1 + e^−v)
//   tanh:    tanh(v), odd, ±1 for large magnitudes
void exp_floats(LayerKernel kernel, const float* src, float* dst, std::size_t n);
void sigmoid_floats(LayerKernel kernel, const float* src, float* dst, std::size_t n);
void tanh_floats(LayerKernel kernel, const float* src, float* dst, std::size_t n);

// The GRU's gate arithmetic for one row of H units, from the two products gi = x · W_ih
// and gh = h · W_hh (each 3H values, gates r, z, n) and the biases (3H each, both present
// or both null):
//   r = σ((gi[i] + bi[i]) + (gh[i] + bh[i]))
//   z = σ((gi[H+i] + bi[H+i]) + (gh[H+i] + bh[H+i]))
//   n = tanh(r · (gh[2H+i] + bh[2H+i]) + (gi[2H+i] + bi[2H+i]))
//   h[i] = z · h[i] + (1 − z) · n
// each a separate single-precision operation, with σ and tanh as sigmoid_floats and
// tanh_floats; without biases the bias terms are left out. Same bits on every kernel.
void gru_gates(LayerKernel kernel, std::size_t hidden, const float* gi, const float* gh, const float* bi,
               const float* bh, float* h);

// One GRU step of one row in a single walk over the layer's weights: gi = x · W_ih and
// gh = h · W_hh into the two scratch rows, both summed over their rows in the order
// row_times_matrix sums them (so each has the bits of row_times_matrix on the same
// kernel), then gru_gates on them, updating h. The rows of both weights are read side by
// side, the next ones prefetched while the current ones are summed.
void gru_step(LayerKernel kernel, const GruStepOperands& step);

}  // namespace nuv::kernels
