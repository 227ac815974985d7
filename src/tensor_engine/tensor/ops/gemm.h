#pragma once

#include <cstddef>

namespace nuv {

// The single-precision matrix product under every product of the tensor engine:
//
//   dst(i, j) = Σ_p lhs(i, p) · rhs(p, j)   for i < m, j < n, p < k,
//
// where element (i, j) of an operand lies at pointer + i × row stride + j × column
// stride (strides in elements, any sign, zero allowed on an axis of extent 1). The
// destination is written and never read, so stale contents, NaN included, never show
// through; k = 0 writes zeros, m = 0 or n = 0 touches nothing. The destination must not
// overlap the sources. Runs on the calling thread and, after the first product of the
// process (which selects BLIS's kernels), neither allocates nor takes a lock, so it may
// run on an audio thread and on several threads at once; it uses up to
// blis::kPackStackBytes of the caller's stack. The result is bit-for-bit the same on
// every call with the same operands.
//
// No operand is copied to change its layout: the kernel reads each with its own strides.
// Products whose result is one row or one column (batch-1 recurrent steps) take a
// matrix-vector kernel when the matrix runs contiguously along the result (the layer
// kernel of the process, see LayerKernel); operands that overlap themselves (a source axis of stride 0, or
// strides that make distinct elements share memory) take a plain loop.
void gemm(std::size_t m, std::size_t n, std::size_t k, float* dst, std::ptrdiff_t dst_rs, std::ptrdiff_t dst_cs,
          const float* lhs, std::ptrdiff_t lhs_rs, std::ptrdiff_t lhs_cs, const float* rhs, std::ptrdiff_t rhs_rs,
          std::ptrdiff_t rhs_cs);

// The kernels gemm chooses between. Exposed so tests and benchmarks can name them.
enum class GemmRoute {
  None,    // m, n or k is zero: nothing to sum (zeros written when only k is zero)
  Vector,  // one result row or column, matrix contiguous along it: the layer kernels' row-times-matrix
           // product (BLIS's matrix-vector product when the result itself is strided)
  Matrix,  // BLIS's matrix product
  Loop,    // a plain loop, for operands BLIS cannot describe (self-overlapping layouts)
};

// The route gemm takes for these operands.
GemmRoute gemm_route(std::size_t m, std::size_t n, std::size_t k, std::ptrdiff_t dst_rs, std::ptrdiff_t dst_cs,
                     std::ptrdiff_t lhs_rs, std::ptrdiff_t lhs_cs, std::ptrdiff_t rhs_rs, std::ptrdiff_t rhs_cs);

// gemm on a given route, for comparing kernels on one shape. Matrix and Loop accept
// whatever gemm_route answers Vector or Matrix for (Loop accepts everything); any other
// request that does not fit the operands is a fatal error.
void gemm_on_route(GemmRoute route, std::size_t m, std::size_t n, std::size_t k, float* dst, std::ptrdiff_t dst_rs,
                   std::ptrdiff_t dst_cs, const float* lhs, std::ptrdiff_t lhs_rs, std::ptrdiff_t lhs_cs,
                   const float* rhs, std::ptrdiff_t rhs_rs, std::ptrdiff_t rhs_cs);

}  // namespace nuv
