/*
 * Tests that pad surrounds a tensor's last axis (left, right) and, from rank 2 up, its second-last
 * axis (top, bottom) with zeros, in storage taken from a stack arena. pad_into does the same into
 * an output the caller provides. A table of cases checks shapes and values, and a transposed input
 * is checked by logical index. Sentinel-filled buffers catch any write past the output's shape.
 * Refused arguments must fail without leaving an arena slot behind.
 */
#include "tensor_engine/tensor/ops/pad.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/element_loop.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using nuv::testing::counting;
using nuv::testing::Fails;
using nuv::testing::for_each_index;
using nuv::testing::Index;
using nuv::testing::strided_view;
using nuv::testing::value_at;

// Reads element_count floats straight from data(), so it assumes the tensor's elements lie packed
// in row-major order from its first element.
std::vector<float> values_of(const Tensor& t) { return std::vector<float>(t.data(), t.data() + t.element_count()); }

TEST(Pad, EdgeCases) {
  struct Case {
    std::string name;
    std::vector<std::size_t> extents;
    std::vector<float> values;
    // The fields are left, right, top, bottom: "all four" turns {1, 2} into height 1 + 1 + 1 = 3
    // and width 1 + 2 + 2 = 5.
    Padding padding;
    std::vector<std::size_t> padded;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"left", {1, 1, 2, 2}, {1, 2, 3, 4}, {1, 0, 0, 0}, {1, 1, 2, 3}, {0, 1, 2, 0, 3, 4}},
      {"right", {1, 1, 2, 2}, {1, 2, 3, 4}, {0, 2, 0, 0}, {1, 1, 2, 4}, {1, 2, 0, 0, 3, 4, 0, 0}},
      {"top", {1, 1, 2, 2}, {1, 2, 3, 4}, {0, 0, 1, 0}, {1, 1, 3, 2}, {0, 0, 1, 2, 3, 4}},
      {"bottom", {1, 1, 2, 2}, {1, 2, 3, 4}, {0, 0, 0, 1}, {1, 1, 3, 2}, {1, 2, 3, 4, 0, 0}},
      {"nothing", {1, 1, 2, 2}, {1, 2, 3, 4}, {0, 0, 0, 0}, {1, 1, 2, 2}, {1, 2, 3, 4}},
      {"one each side", {1, 1, 1, 2}, {5, 6}, {1, 1, 0, 0}, {1, 1, 1, 4}, {0, 5, 6, 0}},
      {"all four", {1, 2}, {5, 6}, {1, 2, 1, 1}, {3, 5}, {0, 0, 0, 0, 0, 0, 5, 6, 0, 0, 0, 0, 0, 0, 0}},
      {"two channels, causal time padding",
       {2, 2, 2},
       {1, 2, 3, 4, 5, 6, 7, 8},
       {0, 0, 2, 0},
       {2, 4, 2},
       {0, 0, 0, 0, 1, 2, 3, 4, 0, 0, 0, 0, 5, 6, 7, 8}},
      {"rank 1, width only", {3}, {1, 2, 3}, {2, 1, 0, 0}, {6}, {0, 0, 1, 2, 3, 0}},
      {"empty width, vertical padding", {1, 1, 2, 0}, {}, {0, 1, 1, 0}, {1, 1, 3, 1}, {0, 0, 0}},
      {"empty width, horizontal padding", {2, 0}, {}, {1, 1, 0, 0}, {2, 2}, {0, 0, 0, 0}},
      {"no rows", {0, 3}, {}, {1, 1, 0, 0}, {0, 5}, {}},
  };
  // The stack arena of this set holds each pad output.
  auto arenas = Arenas::create_or_fatal(0, 4096, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> input_values = c.values;
    const Tensor input = Tensor::borrow(input_values.data(), input_values.size(), c.extents);
    Tensor output = pad(input, c.padding, arenas->stack());
    EXPECT_EQ(output.storage_kind(), TensorStorageKind::Stack);
    EXPECT_THAT(output.shape(), ::testing::ElementsAreArray(c.padded));
    EXPECT_EQ(values_of(output), c.expected);
    // Releasing the output must bring the stack's usage back to zero, so every case starts from an
    // empty stack and pad keeps nothing else on it.
    output.release();
    EXPECT_EQ(arenas->stack().used(), 0u);
  }
}

TEST(Pad, StridedInputIsPaddedByLogicalIndex) {
  // A transposed [3, 4] view of a [4, 3] matrix.
  std::vector<float> buffer = counting(12);
  // Strides {1, 3} over counting(12) put logical element (y, x) at buffer offset y + 3x, so the
  // input is not contiguous.
  const Tensor input = strided_view(buffer, {3, 4}, {1, 3});
  auto arenas = Arenas::create_or_fatal(0, 4096, 0);
  for (const Padding padding : {Padding{1, 2, 0, 0}, Padding{2, 0, 1, 3}, Padding{0, 0, 0, 0}}) {
    Tensor output = pad(input, padding, arenas->stack());
    std::size_t mismatches = 0;
    for_each_index(output.shape(), [&](const Index& index) {
      const std::size_t y = index[0];
      const std::size_t x = index[1];
      const bool inside = y >= padding.top && y < padding.top + 3 && x >= padding.left && x < padding.left + 4;
      // Cells inside the copied block map back to the input by subtracting the top and left
      // padding, and value_at follows the view's strides. Every other cell must be zero.
      const float expected = inside ? value_at(input, {y - padding.top, x - padding.left}) : 0.0f;
      mismatches += value_at(output, index) != expected;
    });
    EXPECT_EQ(mismatches, 0u);
  }
}

TEST(PadInto, VerticalPaddingZeroesTheWholeOutputAndNothingBeyondIt) {
  std::vector<float> values{1, 2, 3, 4};
  const Tensor input = Tensor::borrow(values.data(), 4, {2, 2});
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // The output's buffer is longer than its shape: the tail belongs to someone else.
  std::vector<float> storage(3 * 4 + 3, nan);
  Tensor output = Tensor::borrow(storage.data(), storage.size(), {3, 4});
  // Left 1, right 1 and top 1 turn the 2 x 2 input into the 3 x 4 output: a zero row, then each
  // input row with a zero on either side.
  pad_into(input, output, {1, 1, 1, 0});
  EXPECT_THAT(std::vector<float>(storage.begin(), storage.begin() + 12),
              ::testing::ElementsAre(0, 0, 0, 0, 0, 1, 2, 0, 0, 3, 4, 0));
  for (std::size_t i = 12; i < storage.size(); ++i) EXPECT_TRUE(std::isnan(storage[i])) << i;
}

TEST(PadInto, WithoutVerticalPaddingWritesEachRowInFullAndNothingElse) {
  std::vector<float> values{1, 2, 3, 4};
  const Tensor input = Tensor::borrow(values.data(), 4, {2, 2});
  // Each padding adds two columns in total, so the output is always 2 x 4, and the -9 tail after
  // the first eight floats must survive.
  for (const Padding padding : {Padding{1, 1, 0, 0}, Padding{0, 2, 0, 0}, Padding{2, 0, 0, 0}}) {
    std::vector<float> storage(2 * 4 + 5, -9.0f);
    Tensor output = Tensor::borrow(storage.data(), storage.size(), {2, 4});
    pad_into(input, output, padding);
    std::vector<float> expected(storage.size(), -9.0f);
    for (std::size_t y = 0; y < 2; ++y) {
      for (std::size_t x = 0; x < 4; ++x) {
        const bool inside = x >= padding.left && x < padding.left + 2;
        expected[y * 4 + x] = inside ? values[y * 2 + x - padding.left] : 0.0f;
      }
    }
    EXPECT_EQ(storage, expected);
  }
}

TEST(PadInto, RefusedArguments) {
  std::vector<float> values = counting(4);
  const Tensor matrix = Tensor::borrow(values.data(), 4, {2, 2});
  const Tensor vector = Tensor::borrow(values.data(), 4, {4});
  Tensor wrong_shape = Tensor::zeros({2, 5});
  EXPECT_THAT([&] { pad_into(matrix, wrong_shape, {1, 1, 0, 0}); }, Fails());
  Tensor transposed_shape = Tensor::zeros({4, 2});
  // Same element count as the correct 2 x 4 output, but the wrong shape, so it is still refused.
  EXPECT_THAT([&] { pad_into(matrix, transposed_shape, {1, 1, 0, 0}); }, Fails());
  std::vector<float> storage(16, 0.0f);
  // Rows 8 floats apart make this output non-contiguous, which pad_into refuses.
  Tensor strided_output = strided_view(storage, {2, 4}, {8, 1});
  EXPECT_THAT([&] { pad_into(matrix, strided_output, {1, 1, 0, 0}); }, Fails());
  auto arenas = Arenas::create_or_fatal(0, 4096, 0);
  // The height of a rank-1 tensor is not one of its axes.
  EXPECT_THAT([&] { (void)pad(vector, {0, 0, 1, 0}, arenas->stack()); }, Fails());
  // SIZE_MAX as the left padding makes the padded width overflow, and pad refuses it.
  EXPECT_THAT([&] { (void)pad(matrix, {SIZE_MAX, 1, 0, 0}, arenas->stack()); }, Fails());
  // Neither refused pad may leave a slot taken on the stack.
  EXPECT_EQ(arenas->stack().slot_count(), 0u);
}

}  // namespace
}  // namespace nuv
