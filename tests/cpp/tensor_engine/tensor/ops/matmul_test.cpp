#include "tensor_engine/tensor/ops/matmul.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/special_floats.h"
#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/strided_operand.h"

namespace nuv {
namespace {

using Extent = std::ptrdiff_t;
using nuv::testing::Fails;
using nuv::testing::FailsWith;

using nuv::testing::kNaN;

using nuv::testing::Layout;
using nuv::testing::MatrixStrides;
using nuv::testing::reference_entry;
using nuv::testing::ReferenceEntry;
using nuv::testing::StridedOperand;

struct MatmulCase {
  std::string label;
  Extent m, k, n;
  Layout a, b, c;
};

bool has_negative(const MatrixStrides& s) { return s.rs < 0 || s.cs < 0; }

// C = A · B through matmul on tensors, or, for negative strides (which tensors cannot
// carry), through the kernel call matmul makes.
void multiply(StridedOperand& a, StridedOperand& b, StridedOperand& c, Extent m, Extent k, Extent n) {
  if (has_negative(a.strides()) || has_negative(b.strides()) || has_negative(c.strides())) {
    const KernelCall call =
        kernel_call(static_cast<std::size_t>(m), static_cast<std::size_t>(n), static_cast<std::size_t>(k),
                    {c.data(), c.strides().rs, c.strides().cs}, {a.data(), a.strides().rs, a.strides().cs},
                    {b.data(), b.strides().rs, b.strides().cs});
    // The kernel always gets the destination's smaller stride as its row stride, and no
    // negative stride on the destination or the left source's columns.
    EXPECT_LE(std::abs(call.dst.rs), std::abs(call.dst.cs));
    EXPECT_GE(call.dst.rs, 0);
    EXPECT_GE(call.dst.cs, 0);
    EXPECT_GE(call.lhs.cs, 0);
    run_kernel_call(call);
  } else {
    const Tensor ta = a.tensor(), tb = b.tensor();
    Tensor tc = c.tensor();
    matmul(ta, tb, tc);
  }
}

void check_case(const MatmulCase& t) {
  SCOPED_TRACE(t.label);
  StridedOperand a(t.m, t.k, t.a);
  StridedOperand b(t.k, t.n, t.b);
  StridedOperand c(t.m, t.n, t.c);
  a.fill(11u + static_cast<std::uint32_t>(t.m));
  b.fill(23u + static_cast<std::uint32_t>(t.n));
  // The destination's own elements start as NaN too: none may survive.
  multiply(a, b, c, t.m, t.k, t.n);

  for (Extent i = 0; i < t.m; ++i) {
    for (Extent j = 0; j < t.n; ++j) {
      const ReferenceEntry expected = reference_entry(a, b, i, j);
      const float got = c.at(i, j);
      ASSERT_TRUE(std::isfinite(got)) << "at (" << i << ", " << j << ")";
      if (t.k == 0) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(got), 0u) << "k = 0 gives +0";
      }
      ASSERT_LE(std::fabs(got - expected.value), expected.tolerance) << "at (" << i << ", " << j << ")";
    }
  }
  const std::vector<bool> reached = c.reached();
  for (std::size_t q = 0; q < reached.size(); ++q) {
    if (!reached[q]) {
      ASSERT_TRUE(std::isnan(c.buffer()[q])) << "write outside C at " << q;
    }
  }

  // The same operands again give the same bits.
  const std::vector<float> first = c.buffer();
  for (int round = 0; round < 2; ++round) {
    multiply(a, b, c, t.m, t.k, t.n);
    ASSERT_EQ(0, std::memcmp(first.data(), c.buffer().data(), first.size() * sizeof(float)));
  }
}

TEST(Matmul, MatchesReferenceOverLayoutsAndShapes) {
  using L = Layout;
  const MatmulCase cases[] = {
      {"row-major", 3, 5, 4, L::RowMajor, L::RowMajor, L::RowMajor},
      {"column-major result", 3, 5, 4, L::RowMajor, L::RowMajor, L::ColMajor},
      {"column-major operands", 6, 7, 5, L::ColMajor, L::ColMajor, L::RowMajor},
      {"transposed views", 6, 7, 5, L::Transposed, L::Transposed, L::Transposed},
      {"padded rows", 5, 9, 6, L::PaddedRows, L::PaddedRows, L::PaddedRows},
      {"transposed weight, padded result", 4, 33, 17, L::RowMajor, L::Transposed, L::PaddedRows},
      {"left operand with a negative row stride", 5, 4, 3, L::ReversedRows, L::RowMajor, L::RowMajor},
      {"result with a negative row stride", 5, 4, 3, L::RowMajor, L::ColMajor, L::ReversedRows},
      {"negative row strides everywhere", 7, 6, 5, L::ReversedRows, L::ReversedRows, L::ReversedRows},
      {"negative column strides everywhere", 7, 6, 5, L::ReversedCols, L::ReversedCols, L::ReversedCols},
      {"reversed columns into reversed rows", 4, 9, 6, L::ReversedCols, L::ReversedRows, L::ReversedRows},
      {"m x 1 result with equal strides", 6, 4, 1, L::RowMajor, L::RowMajor, L::RowMajor},
      {"1 x 1 result", 1, 9, 1, L::RowMajor, L::RowMajor, L::RowMajor},
      {"one result row", 1, 256, 96, L::RowMajor, L::RowMajor, L::RowMajor},
      {"one result row, transposed weight", 1, 70, 33, L::RowMajor, L::Transposed, L::RowMajor},
      {"larger product", 37, 41, 29, L::RowMajor, L::RowMajor, L::RowMajor},
      {"four rows, odd sizes", 4, 37, 19, L::RowMajor, L::RowMajor, L::RowMajor},
      {"two padded rows, wide", 2, 481, 35, L::PaddedRows, L::PaddedRows, L::PaddedRows},
      {"three rows read down columns", 3, 13, 45, L::ColMajor, L::RowMajor, L::RowMajor},
      {"one row over a long inner size", 1, 33, 481, L::RowMajor, L::RowMajor, L::RowMajor},
      {"k = 0 writes zeros", 3, 0, 4, L::RowMajor, L::RowMajor, L::RowMajor},
      {"k = 0 into a column-major result", 3, 0, 4, L::RowMajor, L::RowMajor, L::ColMajor},
      {"m = 0", 0, 3, 4, L::RowMajor, L::RowMajor, L::RowMajor},
      {"n = 0", 3, 3, 0, L::RowMajor, L::RowMajor, L::RowMajor},
  };
  for (const MatmulCase& c : cases) check_case(c);
}

TEST(Matmul, SmallProductInRowAndColumnMajorResults) {
  float a[] = {1, 2, 3, 4};
  float b[] = {5, 6, 7, 8};
  const Tensor ta = Tensor::borrow(a, 4, {2, 2}), tb = Tensor::borrow(b, 4, {2, 2});
  for (const MatrixStrides s : {MatrixStrides{2, 1}, MatrixStrides{1, 2}}) {
    float c[4] = {kNaN, kNaN, kNaN, kNaN};
    Tensor tc = Tensor::borrow_strided(c, 4, 2, Dims4{1, 1, 2, 2}, Strides4{4, 4, s.rs, s.cs});
    matmul(ta, tb, tc);
    EXPECT_EQ(c[0 * s.rs + 0 * s.cs], 19.0f);
    EXPECT_EQ(c[0 * s.rs + 1 * s.cs], 22.0f);
    EXPECT_EQ(c[1 * s.rs + 0 * s.cs], 43.0f);
    EXPECT_EQ(c[1 * s.rs + 1 * s.cs], 50.0f);
  }
}

TEST(Matmul, OrientationGivesTheKernelTheSmallerDestinationStride) {
  float x = 0;
  // Row-major C (column stride 1) is computed as its transpose.
  KernelCall call = kernel_call(2, 3, 4, {&x, 3, 1}, {&x, 4, 1}, {&x, 3, 1});
  EXPECT_EQ(call.m, 3u);
  EXPECT_EQ(call.n, 2u);
  EXPECT_EQ(call.dst.rs, 1);
  EXPECT_EQ(call.dst.cs, 3);
  EXPECT_EQ(call.lhs.rs, 1);  // Bᵀ
  EXPECT_EQ(call.lhs.cs, 3);
  EXPECT_EQ(call.rhs.rs, 1);  // Aᵀ
  EXPECT_EQ(call.rhs.cs, 4);
  // Column-major C is computed directly.
  call = kernel_call(2, 3, 4, {&x, 1, 2}, {&x, 4, 1}, {&x, 3, 1});
  EXPECT_EQ(call.m, 2u);
  EXPECT_EQ(call.dst.rs, 1);
  EXPECT_EQ(call.lhs.rs, 4);
  // Equal strides (an m x 1 result) take the transposed form.
  call = kernel_call(5, 1, 3, {&x, 1, 1}, {&x, 3, 1}, {&x, 1, 1});
  EXPECT_EQ(call.m, 1u);
  EXPECT_EQ(call.n, 5u);
}

TEST(Matmul, NegativeStridesAreWalkedFromTheOtherEnd) {
  std::vector<float> buffer(64);
  float* base = buffer.data() + 32;
  // Direct form, reversed destination rows: destination and left source move to their
  // last row and both row strides turn positive.
  KernelCall call = kernel_call(3, 4, 2, {base, -1, 5}, {base, -2, 1}, {base, 4, 1});
  EXPECT_EQ(call.dst.data, base - 2);
  EXPECT_EQ(call.dst.rs, 1);
  EXPECT_EQ(call.lhs.data, base - 4);
  EXPECT_EQ(call.lhs.rs, 2);
  EXPECT_EQ(call.rhs.data, base);
  // Left-source columns reversed: it moves to its last column, the right source to its last row.
  call = kernel_call(3, 4, 2, {base, 1, 5}, {base, 2, -1}, {base, 4, 1});
  EXPECT_EQ(call.lhs.data, base - 1);
  EXPECT_EQ(call.lhs.cs, 1);
  EXPECT_EQ(call.rhs.data, base + 4);
  EXPECT_EQ(call.rhs.rs, -4);
  // An empty operand is never moved, so it may be null.
  call = kernel_call(3, 4, 0, {base, -1, 5}, {nullptr, -2, 1}, {nullptr, 4, 1});
  EXPECT_EQ(call.lhs.data, nullptr);
  EXPECT_EQ(call.dst.data, base - 2);
}

TEST(Matmul, RejectsOperandsThatDoNotFit) {
  std::vector<float> memory(64, 1.0f);
  float* p = memory.data();
  const Tensor a = Tensor::borrow(p, 64, {2, 3});
  const Tensor b = Tensor::borrow(p, 64, {3, 4});
  const Tensor vector = Tensor::borrow(p, 64, {3});
  std::vector<float> out(64);
  Tensor c = Tensor::borrow(out.data(), 64, {2, 4});
  Tensor c_wrong = Tensor::borrow(out.data(), 64, {2, 5});
  Tensor c_vector = Tensor::borrow(out.data(), 64, {8});

  EXPECT_THAT([&] { matmul(vector, b, c); }, Fails());
  EXPECT_THAT([&] { matmul(a, vector, c); }, Fails());
  EXPECT_THAT([&] { matmul(a, b, c_vector); }, Fails());
  EXPECT_THAT([&] { matmul(a, a, c); }, FailsWith("matmul operands do not match: 2 x 3 times 2 x 3 into 2 x 4"));
  EXPECT_THAT([&] { matmul(a, b, c_wrong); }, FailsWith("matmul operands do not match: 2 x 3 times 3 x 4 into 2 x 5"));
  // Nothing was written by a refused product.
  for (float v : out) EXPECT_EQ(v, 0.0f);
}

TEST(Matmul, MatrixViewOfAHigherRankOperandMustLieInsideItsStorage) {
  std::vector<float> memory(16, 1.0f);
  std::vector<float> out(16, kNaN);
  // A rank-3 tensor with an empty last axis holds no element (len 0), but its first two
  // axes, the matrix view, would reach far beyond its storage.
  const Tensor hollow = Tensor::borrow_strided(memory.data(), 0, 3, Dims4{1, 2, 3, 0}, Strides4{0, 100, 1, 1});
  const Tensor b = Tensor::borrow(memory.data(), 16, {3, 2});
  Tensor c = Tensor::borrow(out.data(), 16, {2, 2});
  EXPECT_THAT([&] { matmul(hollow, b, c); }, FailsWith("index out of bounds: the len is 0 but the index is 102"));
  const Tensor a = Tensor::borrow(memory.data(), 16, {2, 3});
  Tensor hollow_c = Tensor::borrow_strided(out.data(), 0, 3, Dims4{1, 2, 2, 0}, Strides4{0, 4, 1, 1});
  EXPECT_THAT([&] { matmul(a, b, hollow_c); }, Fails());
  for (float v : out) EXPECT_TRUE(std::isnan(v));

  // A well-placed rank-3 operand: only its first two axes take part.
  const Tensor deep = Tensor::borrow(memory.data(), 16, {2, 3, 2});
  const Tensor b2 = Tensor::borrow(memory.data(), 16, {3, 2, 2});
  matmul(deep, b2, c);
  EXPECT_EQ(out[0], 3.0f);
}

}  // namespace
}  // namespace nuv
