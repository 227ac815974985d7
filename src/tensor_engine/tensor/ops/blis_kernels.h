#pragma once

#include <cstddef>

// The BLIS calls behind gemm. Callers pass operands BLIS accepts as they are: no zero
// stride on an axis longer than 1, no overlapping layout, and every stride positive on
// the vector route (gemm normalises its operands before it gets here). BLIS runs
// single-threaded on the calling thread.
namespace nuv::blis {

// BLIS_ARCH_TYPE value that makes BLIS 0.9 use its generic (unoptimised) configuration.
// BLIS reads the variable once per process, at its first use.
inline constexpr const char* kGenericArchType = "25";

// Name of the BLIS configuration every product uses ("haswell", "skx", "generic", ...).
// The first call (or the first product) selects it, once per process: BLIS's own
// choice, which honours BLIS_ARCH_TYPE, except that when BLIS falls back to its generic
// kernels on a processor it does not know but that has AVX2 and FMA, and BLIS_ARCH_TYPE
// is unset, the Haswell kernels are used instead.
const char* arch_name();

// dst(i, j) = Σ_p lhs(i, p) · rhs(p, j); dst is written, never read. m, n, k > 0.
// Negative strides are allowed; they cost BLIS's packed (slower) path.
void gemm(std::ptrdiff_t m, std::ptrdiff_t n, std::ptrdiff_t k,
          float* dst, std::ptrdiff_t dst_rs, std::ptrdiff_t dst_cs,
          const float* lhs, std::ptrdiff_t lhs_rs, std::ptrdiff_t lhs_cs,
          const float* rhs, std::ptrdiff_t rhs_rs, std::ptrdiff_t rhs_cs);

// y(i) = Σ_p mat(i, p) · x(p) for i < m, p < k; y is written, never read. m, k > 0;
// every stride and increment positive.
void gemv(std::ptrdiff_t m, std::ptrdiff_t k, float* y, std::ptrdiff_t y_inc,
          const float* mat, std::ptrdiff_t mat_rs, std::ptrdiff_t mat_cs,
          const float* x, std::ptrdiff_t x_inc);

}  // namespace nuv::blis
