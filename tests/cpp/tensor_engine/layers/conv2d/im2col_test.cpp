/*
 * Checks the two im2col builders, im2col_2d and im2col_2d_general, against columns gathered
 * straight from the definition over a zero-padded copy of the input, for kernels with strides,
 * padding and dilation. Each result must have shape [C·kh·kw, oh·ow], match the definition bit for
 * bit, live on the stack arena and leave that arena empty once released. A hand-traced strided
 * case follows, then refused geometries, which must fail before anything is allocated.
 */
#include "tensor_engine/layers/conv2d/im2col.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/test_values.h"

namespace nuv {
namespace {

using ::testing::ElementsAreArray;
using nuv::testing::Fails;
using nuv::testing::FailsWith;
using nuv::testing::uniform_values;

// Row (c·kh + ky)·kw + kx, column y·ow + x: P[c, y·sh + ky·dh, x·sw + kx·dw], written
// from the definition with an explicitly padded copy.
std::vector<float> columns_by_definition(const std::vector<float>& x, std::size_t c, std::size_t h, std::size_t w,
                                         const Im2colGeometry& g) {
  // Padded extents: with h = 3 and padding 1, hp = 5, and input row i lands at padded row i + 1.
  const std::size_t hp = h + 2 * g.padding[0], wp = w + 2 * g.padding[1];
  // The zero fill is what the padding reads, since the loop below overwrites only the interior.
  std::vector<float> p(c * hp * wp, 0.0f);
  for (std::size_t ch = 0; ch < c; ++ch) {
    for (std::size_t i = 0; i < h; ++i) {
      for (std::size_t j = 0; j < w; ++j)
        p[(ch * hp + i + g.padding[0]) * wp + j + g.padding[1]] = x[(ch * h + i) * w + j];
    }
  }
  const auto [kh, kw] = g.kernel;
  const auto [oh, ow] = g.output;
  std::vector<float> cols(c * kh * kw * oh * ow);
  for (std::size_t y = 0; y < oh; ++y) {
    for (std::size_t xo = 0; xo < ow; ++xo) {
      for (std::size_t ch = 0; ch < c; ++ch) {
        for (std::size_t ky = 0; ky < kh; ++ky) {
          for (std::size_t kx = 0; kx < kw; ++kx) {
            // Padded coordinates never go negative, and output_extent keeps them inside the copy:
            // w = 4, padding 5, kernel 3 and stride 3 give wp = 14 and ow = 4, and the last tap
            // reads 3·3 + 2 = 11.
            cols[((ch * kh + ky) * kw + kx) * oh * ow + y * ow + xo] =
                p[(ch * hp + y * g.stride[0] + ky * g.dilation[0]) * wp + xo * g.stride[1] + kx * g.dilation[1]];
          }
        }
      }
    }
  }
  return cols;
}

std::size_t output_extent(std::size_t n, std::size_t p, std::size_t k, std::size_t d, std::size_t s) {
  // Integer division floors: n = 9, p = 1, k = 3, d = 1 and s = 2 give (9 + 2 − 2 − 1) / 2 + 1 =
  // 5.
  return (n + 2 * p - d * (k - 1) - 1) / s + 1;
}

class Im2colTest : public ::testing::Test {
 protected:
  // gtest builds a fresh fixture for each test, so the usage and high-water checks start from new
  // arenas.
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 1 << 18, 1 << 12);
};

TEST_F(Im2colTest, BuildersEqualTheDefinition) {
  struct BuilderCase {
    std::size_t c, h, w;
    SizePair kernel, stride, padding, dilation;
  };
  const std::vector<BuilderCase> cases = {
      {3, 4, 5, {1, 1}, {1, 1}, {0, 0}, {1, 1}},  // the block copy
      {2, 5, 7, {1, 1}, {2, 2}, {0, 0}, {1, 1}},  {2, 3, 9, {1, 3}, {1, 2}, {0, 1}, {1, 1}},
      {2, 3, 9, {1, 3}, {1, 1}, {1, 1}, {1, 1}},  {3, 6, 7, {3, 3}, {1, 1}, {1, 1}, {1, 1}},
      {2, 12, 9, {5, 3}, {1, 2}, {2, 1}, {2, 2}}, {4, 3, 33, {2, 3}, {1, 1}, {0, 1}, {1, 1}},
      {1, 2, 4, {1, 3}, {1, 3}, {0, 5}, {1, 1}},  // padding wider than the kernel's reach
  };
  for (const BuilderCase& c : cases) {
    // The label shows only the kernel extents, so cases with equal kernels share it.
    SCOPED_TRACE(std::to_string(c.kernel[0]) + "x" + std::to_string(c.kernel[1]));
    Im2colGeometry g{c.kernel, c.stride, c.padding, c.dilation, {}};
    // The output extents are derived here rather than listed, so they always agree with the other
    // fields.
    g.output = {output_extent(c.h, c.padding[0], c.kernel[0], c.dilation[0], c.stride[0]),
                output_extent(c.w, c.padding[1], c.kernel[1], c.dilation[1], c.stride[1])};
    std::vector<float> x = uniform_values(c.c * c.h * c.w, 6);
    const std::vector<float> want = columns_by_definition(x, c.c, c.h, c.w, g);
    // Both builders are held to the same expected columns.
    for (const bool general : {false, true}) {
      // The input is borrowed anew on each pass because the builder takes it by move.
      Tensor input = Tensor::borrow(x.data(), x.size(), {c.c, c.h, c.w});
      Tensor columns =
          general ? im2col_2d_general(*arenas, std::move(input), g) : im2col_2d(*arenas, std::move(input), g);
      EXPECT_EQ(columns.storage_kind(), TensorStorageKind::Stack);
      ASSERT_THAT(columns.shape(), ElementsAreArray({c.c * c.kernel[0] * c.kernel[1], g.output[0] * g.output[1]}));
      // Bitwise equality is required because im2col only copies values or writes padding zeros.
      EXPECT_EQ(0, std::memcmp(columns.data(), want.data(), want.size() * sizeof(float)));
      columns.release();
      // Once the columns are released the stack must be back to zero, so neither builder may leave
      // scratch behind.
      EXPECT_EQ(arenas->stack().used(), 0u);
    }
  }
}

// Kernel [1, 3], stride [1, 2], padding [0, 1] on W = 9: ow = 5, and output column 0
// reads input columns −1 (padding), 0 and 1.
TEST_F(Im2colTest, FirstColumnOfAStridedThreeTapKernel) {
  std::vector<float> x = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  const Im2colGeometry g{{1, 3}, {1, 2}, {0, 1}, {1, 1}, {1, 5}};
  Tensor columns = im2col_2d(*arenas, Tensor::borrow(x.data(), 9, {1, 1, 9}), g);
  // ow = (9 + 2 − 2 − 1) / 2 + 1 = 5, and row kx reads input column 2x + kx − 1: row 0 starts in
  // the padding, row 1 reads 1, 3, 5, 7, 9, and row 2 ends at column 9, past W, hence the final
  // zero.
  EXPECT_THAT(std::vector<float>(columns.data(), columns.data() + 15),
              ElementsAreArray({0.f, 2.f, 4.f, 6.f, 8.f, 1.f, 3.f, 5.f, 7.f, 9.f, 2.f, 4.f, 6.f, 8.f, 0.f}));
}

TEST_F(Im2colTest, Failures) {
  std::vector<float> x(64, 1.0f);
  // A width stride of zero must be refused with the divide-by-zero failure instead of running.
  const Im2colGeometry g{{1, 3}, {1, 0}, {0, 1}, {1, 1}, {1, 4}};
  EXPECT_THAT(
      [&] {
        (void)im2col_2d(*arenas, Tensor::borrow(x.data(), 4, {1, 1, 4}), g);
      },
      FailsWith("attempt to divide by zero"));
  // For W = 4 with padding 1 and kernel 3 the width extent is (4 + 2 − 2 − 1) / 1 + 1 = 4, so an
  // output width of 5 reaches too far.
  const Im2colGeometry beyond{{1, 3}, {1, 1}, {0, 1}, {1, 1}, {1, 5}};
  EXPECT_THAT([&] { (void)im2col_2d(*arenas, Tensor::borrow(x.data(), 4, {1, 1, 4}), beyond); }, Fails());
  // A rank-2 input is refused as well, since the builders take [C, H, W].
  EXPECT_THAT([&] { (void)im2col_2d(*arenas, Tensor::borrow(x.data(), 4, {1, 4}), beyond); }, Fails());
  EXPECT_EQ(arenas->stack().high_water_mark(), 0u) << "every check comes before the columns are allocated";
}

}  // namespace
}  // namespace nuv
