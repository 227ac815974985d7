#include "tensor_engine/tensor/ops/matmul.h"

#include <cstdint>
#include <initializer_list>
#include <string>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/kernels/layer_kernels.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/gemm.h"

namespace nuv {

namespace {

using Index = std::ptrdiff_t;

// Up to this many rows of A, a product whose B and C have contiguous rows takes the
// row-times-matrix layer kernel.
constexpr std::size_t kRowProductLimit = 4;

Index abs_index(Index v) { return v < 0 ? -v : v; }

Index signed_extent(std::size_t extent) {
  if (extent > static_cast<std::size_t>(PTRDIFF_MAX)) fatal("tensor size overflows");
  return static_cast<Index>(extent);
}

// Offset of the last element along an axis: stride × (extent − 1), extent > 0.
Index last_along(Index stride, std::size_t extent) {
  Index offset = 0;
  if (__builtin_mul_overflow(stride, signed_extent(extent) - 1, &offset)) fatal("tensor size overflows");
  return offset;
}

Index add_offsets(Index a, Index b) {
  Index sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) fatal("tensor size overflows");
  return sum;
}

struct MatrixView {
  std::size_t rows, cols;
  Index rs, cs;
};

// The first two axes of an operand of rank 2 to 4 (the caller has checked the rank).
MatrixView matrix_view(const Tensor& t) { return {t.extent(0), t.extent(1), t.stride(0), t.stride(1)}; }

// Every element the view reaches lies in [data, data + len) of its tensor.
void check_reach(const MatrixView& v, std::size_t len) {
  if (v.rows == 0 || v.cols == 0) return;
  const Index along_rows = last_along(v.rs, v.rows);
  const Index along_cols = last_along(v.cs, v.cols);
  const Index lowest = add_offsets(along_rows < 0 ? along_rows : 0, along_cols < 0 ? along_cols : 0);
  const Index highest = add_offsets(along_rows > 0 ? along_rows : 0, along_cols > 0 ? along_cols : 0);
  if (lowest < 0) index_error(static_cast<std::size_t>(lowest), len);
  checked_index(static_cast<std::size_t>(highest), len);
}

void check_operand_rank(const Tensor& t) {
  if (t.rank() < 2) index_error(1, t.rank());
}

std::string dims_text(const MatrixView& v) { return std::to_string(v.rows) + " x " + std::to_string(v.cols); }

}  // namespace

KernelCall kernel_call(std::size_t m, std::size_t n, std::size_t k, KernelOperand<float> c,
                       KernelOperand<const float> a, KernelOperand<const float> b) {
  KernelCall call;
  call.k = k;
  if (abs_index(c.rs) < abs_index(c.cs)) {
    call.m = m;
    call.n = n;
    call.dst = c;
    call.lhs = a;
    call.rhs = b;
  } else {
    // Cᵀ (n × m) = Bᵀ (n × k) · Aᵀ (k × m): each operand's axes trade their strides.
    call.m = n;
    call.n = m;
    call.dst = {c.data, c.cs, c.rs};
    call.lhs = {b.data, b.cs, b.rs};
    call.rhs = {a.data, a.cs, a.rs};
  }

  // Walk negatively strided axes from their other end. Offsets are gathered first and
  // applied only to operands with elements, so a pointer never leaves its operand.
  Index dst_at = 0, lhs_at = 0, rhs_at = 0;
  if (call.m > 0 && call.dst.rs < 0) {
    dst_at = add_offsets(dst_at, last_along(call.dst.rs, call.m));
    lhs_at = add_offsets(lhs_at, last_along(call.lhs.rs, call.m));
    call.dst.rs = -call.dst.rs;
    call.lhs.rs = -call.lhs.rs;
  }
  if (call.n > 0 && call.dst.cs < 0) {
    dst_at = add_offsets(dst_at, last_along(call.dst.cs, call.n));
    rhs_at = add_offsets(rhs_at, last_along(call.rhs.cs, call.n));
    call.dst.cs = -call.dst.cs;
    call.rhs.cs = -call.rhs.cs;
  }
  if (call.k > 0 && call.lhs.cs < 0) {
    lhs_at = add_offsets(lhs_at, last_along(call.lhs.cs, call.k));
    rhs_at = add_offsets(rhs_at, last_along(call.rhs.rs, call.k));
    call.lhs.cs = -call.lhs.cs;
    call.rhs.rs = -call.rhs.rs;
  }
  if (call.m > 0 && call.n > 0) call.dst.data += dst_at;
  if (call.m > 0 && call.k > 0) call.lhs.data += lhs_at;
  if (call.k > 0 && call.n > 0) call.rhs.data += rhs_at;
  return call;
}

void run_kernel_call(const KernelCall& call) {
  gemm(call.m, call.n, call.k, call.dst.data, call.dst.rs, call.dst.cs, call.lhs.data, call.lhs.rs, call.lhs.cs,
       call.rhs.data, call.rhs.rs, call.rhs.cs);
}

void matmul(const Tensor& a, const Tensor& b, Tensor& c) {
  for (const Tensor* t : {&a, &b, static_cast<const Tensor*>(&c)}) {
    if (t->rank() > kMaxRank) check_rank(t->rank());
  }
  check_operand_rank(a);
  check_operand_rank(b);
  check_operand_rank(c);

  const MatrixView av = matrix_view(a);
  const MatrixView bv = matrix_view(b);
  const MatrixView cv = matrix_view(c);
  const std::size_t m = av.rows, k = av.cols, n = bv.cols;
  if (bv.rows != k || cv.rows != m || cv.cols != n) {
    fatal("matmul operands do not match: " + dims_text(av) + " times " + dims_text(bv) + " into " + dims_text(cv));
  }
  check_reach(av, a.len());
  check_reach(bv, b.len());
  check_reach(cv, c.len());

  if (m <= kRowProductLimit && n > 0 && bv.cs == 1 && cv.cs == 1) {
    // A few rows times a matrix with contiguous rows: one pass over B per row with the
    // layer kernel, without the general kernel's packing and blocking.
    const LayerKernel kernel = default_layer_kernel();
    for (std::size_t i = 0; i < m; ++i) {
      const auto row = static_cast<Index>(i);
      kernels::row_times_matrix(kernel, n, k, c.data() + row * cv.rs, b.data(), bv.rs, a.data() + row * av.rs, av.cs);
    }
    return;
  }
  run_kernel_call(kernel_call(m, n, k, {c.data(), cv.rs, cv.cs}, {a.data(), av.rs, av.cs}, {b.data(), bv.rs, bv.cs}));
}

}  // namespace nuv
