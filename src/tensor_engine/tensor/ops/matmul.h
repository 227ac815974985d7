#pragma once

#include <cstddef>

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// C = A · B over the matrix views of three tensors. An operand's matrix view is its
// first two axes: (rows, columns) with their own strides; for rank 3 or 4 the later
// axes take no part. A is m × k, B is k × n, C is m × n.
//
// C is written and never read, so stale contents (NaN included) never show through;
// k = 0 writes zeros, m = 0 or n = 0 writes nothing. Reads A and B, writes C, releases
// none of them. No operand is copied: the kernel reads each with its own strides, on the
// calling thread, without allocating. The same operands give bit-for-bit the same result
// on every call. C must not overlap A or B. Up to four rows of A, with B and C of
// contiguous rows, are summed by the layers' row-times-matrix kernel (in order over k,
// fused multiply-adds on the SIMD kernels); everything else by the general kernel.
//
// Fatal: a rank above 4 (any operand), then a rank below 2 (checked A, B, C in that
// order; an index error), B's rows differing from A's columns or C not m × n, and an
// element of a matrix view outside its tensor's len (an index error).
void matmul(const Tensor& a, const Tensor& b, Tensor& c);

// One operand as the kernel sees it: its element (0, 0) and its row and column strides,
// in elements, of any sign.
template <typename T>
struct KernelOperand {
  T* data = nullptr;
  std::ptrdiff_t rs = 0;
  std::ptrdiff_t cs = 0;
};

// One kernel call: dst (m × n) = lhs (m × k) · rhs (k × n).
struct KernelCall {
  std::size_t m = 0, n = 0, k = 0;
  KernelOperand<float> dst;
  KernelOperand<const float> lhs;
  KernelOperand<const float> rhs;
};

// The kernel call for C (m × n) = A (m × k) · B (k × n), as matmul makes it:
//  - orientation: C itself when |C's row stride| < |C's column stride|, otherwise its
//    transpose Cᵀ = Bᵀ · Aᵀ, so the destination's smaller stride is always the kernel's
//    row stride (a row-major C takes the transposed form);
//  - then a negative destination row or column stride, and a negative left-source column
//    stride, are made positive by walking that axis (and its partner axis in the source
//    that shares it) from the other end. The product stays the same.
// Exposed for tests: tensors never carry negative strides, raw operands may. A pointer is
// moved only when its operand has elements, so an empty operand may be null.
KernelCall kernel_call(std::size_t m, std::size_t n, std::size_t k, KernelOperand<float> c,
                       KernelOperand<const float> a, KernelOperand<const float> b);

// Runs a kernel call on the product kernel of the process (selected at the first product).
void run_kernel_call(const KernelCall& call);

}  // namespace nuv
