#pragma once

#include <cstddef>

// The BLIS kernels behind gemm. Callers pass operands BLIS accepts as they are: no zero
// stride on an axis longer than 1, no overlapping layout, a destination with positive
// strides, and every stride positive on the vector route (gemm normalises its operands
// before it gets here). Everything runs on the calling thread; after the first call of
// the process (which selects the kernels and initialises BLIS) no call allocates or
// takes a lock.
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

// Bytes of the calling thread's stack that gemm may use for packed blocks.
inline constexpr std::size_t kPackStackBytes = std::size_t{56} * 1024;

// dst(i, j) = Σ_p lhs(i, p) · rhs(p, j); dst is written, never read. m, n, k > 0; the
// sources may have strides of either sign. BLIS's own matrix product checks pack buffers
// and bookkeeping out of global pools under a mutex (and grows them with malloc when
// threads contend); this one drives BLIS's kernels itself. Products within BLIS's
// small-matrix thresholds whose operands each have a positive unit stride run on its
// small-matrix kernels, reading the operands in place (the shapes of a hop); the rest run
// on its microkernel over blocks packed on the stack (at most kPackStackBytes). The
// kernels use FMA where BLIS's do (Haswell and later), in a fixed order: repeatable.
void gemm(std::ptrdiff_t m, std::ptrdiff_t n, std::ptrdiff_t k, float* dst, std::ptrdiff_t dst_rs,
          std::ptrdiff_t dst_cs, const float* lhs, std::ptrdiff_t lhs_rs, std::ptrdiff_t lhs_cs, const float* rhs,
          std::ptrdiff_t rhs_rs, std::ptrdiff_t rhs_cs);

// y(i) = Σ_p mat(i, p) · x(p) for i < m, p < k; y is written, never read. m, k > 0;
// every stride and increment positive.
void gemv(std::ptrdiff_t m, std::ptrdiff_t k, float* y, std::ptrdiff_t y_inc, const float* mat, std::ptrdiff_t mat_rs,
          std::ptrdiff_t mat_cs, const float* x, std::ptrdiff_t x_inc);

}  // namespace nuv::blis
