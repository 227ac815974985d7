#include "tensor_engine/tensor/ops/gemm.h"

#include <cstdint>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/kernels/layer_kernels.h"
#include "tensor_engine/tensor/ops/blis_kernels.h"

namespace nuv {

namespace {

using Index = std::ptrdiff_t;

Index abs_index(Index v) { return v < 0 ? -v : v; }

// One product with its operands, in the normal form BLIS is handed.
struct Product {
  Index m, n, k;
  float* dst;
  Index dst_rs, dst_cs;
  const float* lhs;
  Index lhs_rs, lhs_cs;
  const float* rhs;
  Index rhs_rs, rhs_cs;
  // Where the normal form starts, in elements from each given pointer.
  Index dst_at = 0, lhs_at = 0, rhs_at = 0;
};

Index checked_extent(std::size_t extent) {
  if (extent > static_cast<std::size_t>(PTRDIFF_MAX)) fatal("matrix extent out of range");
  return static_cast<Index>(extent);
}

// The stride of an axis of extent 1 is never used to reach an element, so any value
// describes the same matrix. BLIS rejects some (zero, or equal to the other stride);
// give such axes the stride of a dense matrix tilted the way of the other axis.
void settle_unit_axes(Index rows, Index cols, Index& rs, Index& cs) {
  if (rows == 1 && cols == 1) {
    rs = 1;
    cs = 1;
  } else if (rows == 1) {
    rs = cols * abs_index(cs);
  } else if (cols == 1) {
    cs = rows * abs_index(rs);
  }
}

// Reverses the order of an axis of the destination, together with the matching axis
// of a source, or of the summed axis in both sources: the product stays the same and
// the destination and the left source end up with non-negative strides.
void flip_negative_strides(Product& p) {
  if (p.dst_rs < 0) {
    p.dst_at += p.dst_rs * (p.m - 1);
    p.lhs_at += p.lhs_rs * (p.m - 1);
    p.dst_rs = -p.dst_rs;
    p.lhs_rs = -p.lhs_rs;
  }
  if (p.dst_cs < 0) {
    p.dst_at += p.dst_cs * (p.n - 1);
    p.rhs_at += p.rhs_cs * (p.n - 1);
    p.dst_cs = -p.dst_cs;
    p.rhs_cs = -p.rhs_cs;
  }
  if (p.lhs_cs < 0) {
    p.lhs_at += p.lhs_cs * (p.k - 1);
    p.rhs_at += p.rhs_rs * (p.k - 1);
    p.lhs_cs = -p.lhs_cs;
    p.rhs_rs = -p.rhs_rs;
  }
}

// Whether BLIS accepts a (rows × cols) operand with these strides: its own stride check,
// which sees only magnitudes and refuses layouts where distinct elements share memory.
bool blis_accepts(Index rows, Index cols, Index rs, Index cs) {
  rs = abs_index(rs);
  cs = abs_index(cs);
  if (rs == 0 || cs == 0) return false;
  if (rs != 1 && cs != 1) {
    if (rs == cs) return false;
    return rs < cs ? rows * rs <= cs : cols * cs <= rs;
  }
  if (rs == 1 && cs == 1) return rows == 1 || cols == 1;
  return rs == 1 ? cs >= rows : rs >= cols;
}

bool all_positive(const Product& p) {
  return p.dst_rs > 0 && p.dst_cs > 0 && p.lhs_rs > 0 && p.lhs_cs > 0 && p.rhs_rs > 0 && p.rhs_cs > 0;
}

// Normal form and route of a product with m, n and k all non-zero.
GemmRoute normalise(Product& p) {
  settle_unit_axes(p.m, p.n, p.dst_rs, p.dst_cs);
  settle_unit_axes(p.m, p.k, p.lhs_rs, p.lhs_cs);
  settle_unit_axes(p.k, p.n, p.rhs_rs, p.rhs_cs);
  flip_negative_strides(p);
  if (!blis_accepts(p.m, p.n, p.dst_rs, p.dst_cs) || !blis_accepts(p.m, p.k, p.lhs_rs, p.lhs_cs) ||
      !blis_accepts(p.k, p.n, p.rhs_rs, p.rhs_cs)) {
    return GemmRoute::Loop;
  }
  // BLIS's matrix-vector product pays only when it runs down contiguous columns of the
  // matrix (about 1.6 times the matrix product for 1 x 256 by 256 x 768); along contiguous
  // rows its dot-product kernels lose to the matrix product, so those stay there.
  if (all_positive(p) && ((p.n == 1 && p.lhs_rs == 1) || (p.m == 1 && p.rhs_cs == 1))) return GemmRoute::Vector;
  return GemmRoute::Matrix;
}

Product make_product(std::size_t m, std::size_t n, std::size_t k, float* dst, Index dst_rs, Index dst_cs,
                     const float* lhs, Index lhs_rs, Index lhs_cs, const float* rhs, Index rhs_rs, Index rhs_cs) {
  return {checked_extent(m),
          checked_extent(n),
          checked_extent(k),
          dst,
          dst_rs,
          dst_cs,
          lhs,
          lhs_rs,
          lhs_cs,
          rhs,
          rhs_rs,
          rhs_cs};
}

void write_zeros(const Product& p) {
  for (Index i = 0; i < p.m; ++i) {
    for (Index j = 0; j < p.n; ++j) p.dst[i * p.dst_rs + j * p.dst_cs] = 0.0f;
  }
}

void run_vector(const Product& p) {
  float* dst = p.dst + p.dst_at;
  const float* lhs = p.lhs + p.lhs_at;
  const float* rhs = p.rhs + p.rhs_at;
  // A contiguous result takes the layer kernel, which reads the matrix once, row after
  // row; a strided one BLIS's matrix-vector product.
  if (p.n == 1) {
    if (p.dst_rs == 1) {
      kernels::row_times_matrix(default_layer_kernel(), p.m, p.k, dst, lhs, p.lhs_cs, rhs, p.rhs_rs);
    } else {
      blis::gemv(p.m, p.k, dst, p.dst_rs, lhs, p.lhs_rs, p.lhs_cs, rhs, p.rhs_rs);
    }
  } else if (p.dst_cs == 1) {
    // One result row: the left row times the right operand, whose rows are contiguous.
    kernels::row_times_matrix(default_layer_kernel(), p.n, p.k, dst, rhs, p.rhs_rs, lhs, p.lhs_cs);
  } else {
    // Its transpose is the transposed right operand times the left row.
    blis::gemv(p.n, p.k, dst, p.dst_cs, rhs, p.rhs_cs, p.rhs_rs, lhs, p.lhs_cs);
  }
}

void run_matrix(const Product& p) {
  blis::gemm(p.m, p.n, p.k, p.dst + p.dst_at, p.dst_rs, p.dst_cs, p.lhs + p.lhs_at, p.lhs_rs, p.lhs_cs,
             p.rhs + p.rhs_at, p.rhs_rs, p.rhs_cs);
}

void run_loop(const Product& p) {
  float* dst = p.dst + p.dst_at;
  const float* lhs = p.lhs + p.lhs_at;
  const float* rhs = p.rhs + p.rhs_at;
  for (Index i = 0; i < p.m; ++i) {
    for (Index j = 0; j < p.n; ++j) {
      float sum = 0.0f;
      for (Index q = 0; q < p.k; ++q) sum += lhs[i * p.lhs_rs + q * p.lhs_cs] * rhs[q * p.rhs_rs + j * p.rhs_cs];
      dst[i * p.dst_rs + j * p.dst_cs] = sum;
    }
  }
}

void run(GemmRoute route, const Product& p) {
  switch (route) {
    case GemmRoute::None:
      return;
    case GemmRoute::Vector:
      return run_vector(p);
    case GemmRoute::Matrix:
      return run_matrix(p);
    case GemmRoute::Loop:
      return run_loop(p);
  }
}

bool route_fits(GemmRoute requested, GemmRoute natural) {
  switch (requested) {
    case GemmRoute::None:
      return natural == GemmRoute::None;
    case GemmRoute::Vector:
      return natural == GemmRoute::Vector;
    case GemmRoute::Matrix:
      return natural == GemmRoute::Vector || natural == GemmRoute::Matrix;
    case GemmRoute::Loop:
      return true;
  }
  return false;
}

// Route of a product whose extents are all known; zeros are written for k = 0.
GemmRoute prepare(Product& p) {
  if (p.m == 0 || p.n == 0) return GemmRoute::None;
  if (p.k == 0) {
    write_zeros(p);
    return GemmRoute::None;
  }
  return normalise(p);
}

}  // namespace

void gemm(std::size_t m, std::size_t n, std::size_t k, float* dst, std::ptrdiff_t dst_rs, std::ptrdiff_t dst_cs,
          const float* lhs, std::ptrdiff_t lhs_rs, std::ptrdiff_t lhs_cs, const float* rhs, std::ptrdiff_t rhs_rs,
          std::ptrdiff_t rhs_cs) {
  Product p = make_product(m, n, k, dst, dst_rs, dst_cs, lhs, lhs_rs, lhs_cs, rhs, rhs_rs, rhs_cs);
  run(prepare(p), p);
}

GemmRoute gemm_route(std::size_t m, std::size_t n, std::size_t k, std::ptrdiff_t dst_rs, std::ptrdiff_t dst_cs,
                     std::ptrdiff_t lhs_rs, std::ptrdiff_t lhs_cs, std::ptrdiff_t rhs_rs, std::ptrdiff_t rhs_cs) {
  Product p = make_product(m, n, k, nullptr, dst_rs, dst_cs, nullptr, lhs_rs, lhs_cs, nullptr, rhs_rs, rhs_cs);
  if (p.m == 0 || p.n == 0 || p.k == 0) return GemmRoute::None;
  return normalise(p);
}

void gemm_on_route(GemmRoute route, std::size_t m, std::size_t n, std::size_t k, float* dst, std::ptrdiff_t dst_rs,
                   std::ptrdiff_t dst_cs, const float* lhs, std::ptrdiff_t lhs_rs, std::ptrdiff_t lhs_cs,
                   const float* rhs, std::ptrdiff_t rhs_rs, std::ptrdiff_t rhs_cs) {
  const GemmRoute natural = gemm_route(m, n, k, dst_rs, dst_cs, lhs_rs, lhs_cs, rhs_rs, rhs_cs);
  if (!route_fits(route, natural)) fatal("gemm route does not fit the operands");
  Product p = make_product(m, n, k, dst, dst_rs, dst_cs, lhs, lhs_rs, lhs_cs, rhs, rhs_rs, rhs_cs);
  if (prepare(p) != GemmRoute::None) run(route, p);
}

}  // namespace nuv
