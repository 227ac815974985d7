/*
 * Checks transposition against the rule that swapping two entries of an index maps an input
 * position to its output position. expect_transposed walks every input index and counts the
 * disagreements. The tests cover the shape helper's right-aligned result and its refusals. They
 * run the arena-backed transpose over contiguous, strided and zero-extent inputs, with its one
 * stack slot counted and released. The copying forms are compared with each other and with a
 * strided destination, and destinations of the wrong shape must fail.
 */
#include "tensor_engine/tensor/ops/transpose.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "tensor_engine/element_loop.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using nuv::testing::counting;
using nuv::testing::Fails;
using nuv::testing::FailsWith;
using nuv::testing::for_each_index;
using nuv::testing::Index;
using nuv::testing::strided_view;
using nuv::testing::value_at;

// output(i with i[dim1] and i[dim2] exchanged) == input(i) for every index i.
void expect_transposed(const Tensor& input, const Tensor& output, std::size_t dim1, std::size_t dim2) {
  // Mismatches are counted and reported once rather than per element.
  std::size_t mismatches = 0;
  for_each_index(input.shape(), [&](const Index& index) {
    Index swapped = index;
    std::swap(swapped[dim1], swapped[dim2]);
    if (value_at(output, swapped) != value_at(input, index)) ++mismatches;
  });
  EXPECT_EQ(mismatches, 0u);
}

TEST(TransposedShape, ExchangesTheTwoAxesOfTheRightAlignedShape) {
  const std::vector<std::size_t> shape{2, 3, 4};
  // Swapping axes 0 and 2 of [2,3,4] gives [4,3,2], which is returned right-aligned in four
  // entries behind a leading 1.
  EXPECT_EQ(transposed_shape(shape, 0, 2), (Dims4{1, 4, 3, 2}));
  EXPECT_EQ(transposed_shape(shape, 2, 1), (Dims4{1, 2, 4, 3}));
  EXPECT_THAT([&] { (void)transposed_shape(shape, 1, 1); }, FailsWith("dim1 and dim2 must be different"));
  // Equal axes are refused before the range is looked at.
  EXPECT_THAT([&] { (void)transposed_shape(shape, 7, 7); }, FailsWith("dim1 and dim2 must be different"));
  EXPECT_THAT([&] { (void)transposed_shape(shape, 0, 3); }, Fails());
  EXPECT_THAT([&] { (void)transposed_shape(shape, 3, 0); }, Fails());
}

TEST(Transpose, AgreesWithAnIndexLoopAndLeavesOnlyItsResultOnTheStack) {
  struct Case {
    std::string name;
    std::vector<std::size_t> extents;
    std::vector<std::ptrdiff_t> strides;  // empty: contiguous
    // buffer is the element count of the backing storage, and first is the offset of element zero
    // within it.
    std::size_t buffer;
    std::size_t first;
    std::size_t dim1, dim2;
  };
  // Offset 8 is row 1, column 2 of a [4,6] matrix, so the slice covers rows 1 to 2 and columns 2
  // to 5. Strides {1,5} and {1,3,6} read contiguous storage with the first axis fastest.
  const Case cases[] = {
      {"[65, 3]: tiled", {65, 3}, {}, 195, 0, 0, 1},
      {"[64, 64]: plain", {64, 64}, {}, 4096, 0, 0, 1},
      {"[3, 70] in the order (1, 0)", {3, 70}, {}, 210, 0, 1, 0},
      {"[100, 97]: ragged tiles", {100, 97}, {}, 9700, 0, 0, 1},
      {"[2, 3, 4] outer and inner", {2, 3, 4}, {}, 24, 0, 0, 2},
      {"[2, 3, 4] last two (batched)", {2, 3, 4}, {}, 24, 0, 1, 2},
      {"[2, 3, 70, 66] last two, tiled", {2, 3, 70, 66}, {}, 27720, 0, 3, 2},
      {"[2, 3, 4, 5] middle", {2, 3, 4, 5}, {}, 120, 0, 1, 2},
      {"slice of [4, 6]", {2, 4}, {6, 1}, 24, 8, 0, 1},
      {"transposed view [5, 3]", {5, 3}, {1, 5}, 15, 0, 0, 1},
      {"strided rank 3", {3, 2, 4}, {1, 3, 6}, 24, 0, 0, 1},
      {"zero rows", {0, 5}, {}, 0, 0, 0, 1},
      {"zero middle extent", {2, 0, 3}, {}, 0, 0, 0, 2},
  };
  auto arenas = Arenas::create_or_fatal(0, 1 << 20, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> buffer = counting(c.buffer);
    const Tensor input = c.strides.empty() ? Tensor::borrow(buffer.data(), buffer.size(), c.extents)
                                           : strided_view(buffer, c.extents, c.strides, c.first);
    // The slot count is read before the call, so exactly one new slot per transpose is required
    // whatever earlier cases left.
    const std::size_t slots = arenas->stack().slot_count();
    Tensor output = transpose(input, *arenas, c.dim1, c.dim2);
    EXPECT_EQ(output.storage_kind(), TensorStorageKind::Stack);
    EXPECT_EQ(output.rank(), input.rank());
    EXPECT_TRUE(output.is_contiguous());
    EXPECT_EQ(output.dims(), transposed_shape(input.shape(), c.dim1, c.dim2));
    EXPECT_EQ(arenas->stack().slot_count(), slots + 1);
    expect_transposed(input, output, c.dim1, c.dim2);
    output.release();
    // Stack use must return to 0, so nothing the transpose allocated outlives the release of its
    // result.
    EXPECT_EQ(arenas->stack().used(), 0u);
    // The input is only read, so its buffer must still equal a fresh counting sequence.
    EXPECT_EQ(buffer, counting(c.buffer)) << "the input changed";
  }
}

// Order (1,0) must give the same result as (0,1), and the recursive form must give the same again.
// 350 is the 70 x 5 element count.
TEST(TransposeCopy, BothOrdersAndBothFormsGiveTheSameResult) {
  std::vector<float> buffer = counting(70 * 5);
  const Tensor input = Tensor::borrow(buffer.data(), buffer.size(), {70, 5});
  Tensor forward = Tensor::zeros({5, 70});
  Tensor backward = Tensor::zeros({5, 70});
  Tensor general = Tensor::zeros({5, 70});
  transpose_copy(input, forward, 0, 1);
  transpose_copy(input, backward, 1, 0);
  transpose_copy_recursive(input, general, 0, 1);
  expect_transposed(input, forward, 0, 1);
  EXPECT_EQ(std::vector<float>(forward.data(), forward.data() + 350),
            std::vector<float>(backward.data(), backward.data() + 350));
  EXPECT_EQ(std::vector<float>(forward.data(), forward.data() + 350),
            std::vector<float>(general.data(), general.data() + 350));
}

TEST(TransposeCopy, WritesIntoAStridedDestinationOnly) {
  std::vector<float> source = counting(6);
  const Tensor input = Tensor::borrow(source.data(), 6, {2, 3});
  // A [3, 2] window (rows 1..4, columns 1..3) of a [5, 4] buffer.
  std::vector<float> target(20, -1.0f);
  // Offset 5 is row 1, column 1 of the [5,4] buffer, and stride 4 steps one buffer row, so window
  // element (i,j) sits at 5 + 4i + j.
  Tensor window = strided_view(target, {3, 2}, {4, 1}, 5);
  transpose_copy(input, window, 0, 1);
  // The expected values show that counting(6) fills 1 to 6. The input rows [1,2,3] and [4,5,6]
  // become window columns, and every cell outside the window keeps -1.
  EXPECT_THAT(target, ::testing::ElementsAre(-1, -1, -1, -1,  //
                                             -1, 1, 4, -1,    //
                                             -1, 2, 5, -1,    //
                                             -1, 3, 6, -1,    //
                                             -1, -1, -1, -1));
}

TEST(TransposeCopy, RefusesADestinationOfAnotherShape) {
  std::vector<float> source = counting(6);
  const Tensor input = Tensor::borrow(source.data(), 6, {2, 3});
  // The transpose of [2,3] is [3,2], so even the input's own shape does not match.
  Tensor same_shape = Tensor::zeros({2, 3});
  Tensor too_small = Tensor::zeros({3, 1});
  Tensor too_large = Tensor::zeros({3, 3});
  for (Tensor* destination : {&same_shape, &too_small, &too_large}) {
    EXPECT_THAT([&] { transpose_copy(input, *destination, 0, 1); }, Fails());
    EXPECT_THAT([&] { transpose_copy_recursive(input, *destination, 0, 1); }, Fails());
  }
  auto arenas = Arenas::create_or_fatal(0, 1024, 0);
  // Axis 2 is outside a rank-2 input, and the refusal must come before any stack slot is taken.
  EXPECT_THAT([&] { (void)transpose(input, *arenas, 0, 2); }, Fails());
  EXPECT_EQ(arenas->stack().slot_count(), 0u);
}

TEST(Transpose2d, TiledAndPlainKernelsAgreeWithTheDefinition) {
  // Sizes run from 1 x 1 to 128 x 96. They include single rows and columns, multiples of 64,
  // shapes one or two past them such as 65 x 64 and 66 x 67, and small odd ones.
  for (const auto& [rows, cols] : std::vector<std::pair<std::size_t, std::size_t>>{{1, 1},
                                                                                   {1, 65},
                                                                                   {65, 1},
                                                                                   {64, 64},
                                                                                   {65, 64},
                                                                                   {33, 129},
                                                                                   {128, 96},
                                                                                   {64, 48},
                                                                                   {7, 5},
                                                                                   {4, 9},
                                                                                   {13, 4},
                                                                                   {66, 67}}) {
    const std::vector<float> src = counting(rows * cols);
    std::vector<float> dst(rows * cols, 0.0f);
    transpose_2d(src.data(), rows, cols, dst.data());
    std::size_t mismatches = 0;
    for (std::size_t r = 0; r < rows; ++r) {
      // The output is cols x rows in row-major order, so source element (r,c) must land at c *
      // rows + r. Each bool comparison adds 0 or 1.
      for (std::size_t c = 0; c < cols; ++c) mismatches += dst[c * rows + r] != src[r * cols + c];
    }
    EXPECT_EQ(mismatches, 0u) << rows << " x " << cols;
  }
}

}  // namespace
}  // namespace nuv
