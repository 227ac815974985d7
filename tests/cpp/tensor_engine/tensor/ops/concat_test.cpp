/*
 * Checks concat, which joins two tensors along one axis into a new contiguous tensor on an arena's
 * stack. The output's shape and each element are compared by logical index, and strided inputs are
 * joined in logical order rather than memory order. A negative axis selects the last axis. Each
 * output is released so that the stack returns to zero use, and refused arguments must leave no
 * slot behind.
 */
#include "tensor_engine/tensor/ops/concat.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

// output(i) is a(i) below a's extent on the axis, else b(i shifted back by it).
void expect_concatenated(const Tensor& a, const Tensor& b, const Tensor& output, std::size_t axis) {
  std::size_t mismatches = 0;
  for_each_index(output.shape(), [&](const Index& index) {
    Index from = index;
    // Example: with a of shape [2, 3] and b of shape [2, 5] on axis 1, output index (1, 4) lies
    // past a's extent 3, so it reads b at (1, 1).
    const bool in_a = index[axis] < a.extent(axis);
    if (!in_a) from[axis] -= a.extent(axis);
    mismatches += value_at(output, index) != (in_a ? value_at(a, from) : value_at(b, from));
  });
  EXPECT_EQ(mismatches, 0u);
}

TEST(Concat, EdgeCases) {
  struct Case {
    std::string name;
    std::vector<std::size_t> a, b;
    std::int64_t axis;
    std::vector<std::size_t> expected;
  };
  // Axis -7 yields [2, 8] just as -1 does, so every negative axis means the last one.
  const Case cases[] = {
      {"[2,3] + [2,5] along 1", {2, 3}, {2, 5}, 1, {2, 8}},
      {"[2,3] + [2,5] along -1", {2, 3}, {2, 5}, -1, {2, 8}},
      {"any negative axis is the last", {2, 3}, {2, 5}, -7, {2, 8}},
      {"[2,3] + [4,3] along 0", {2, 3}, {4, 3}, 0, {6, 3}},
      {"rank 3, middle axis", {2, 3, 4}, {2, 1, 4}, 1, {2, 4, 4}},
      {"rank 4, channels", {1, 2, 3, 4}, {1, 5, 3, 4}, 1, {1, 7, 3, 4}},
      {"rank 1", {3}, {2}, 0, {5}},
      {"empty second", {2, 3}, {2, 0}, 1, {2, 3}},
      {"empty first", {0, 3}, {4, 3}, 0, {4, 3}},
      {"no outer rows", {0, 3}, {0, 2}, 1, {0, 5}},
  };
  auto arenas = Arenas::create_or_fatal(0, 4096, 0);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<float> a_values = counting(nuv::element_count(c.a));
    std::vector<float> b_values = counting(nuv::element_count(c.b));
    // Negating b's values keeps the two inputs distinguishable in the output.
    for (float& v : b_values) v = -v;
    const Tensor a = Tensor::borrow(a_values.data(), a_values.size(), c.a);
    const Tensor b = Tensor::borrow(b_values.data(), b_values.size(), c.b);
    Tensor output = concat(arenas->stack(), a, b, c.axis);
    EXPECT_EQ(output.storage_kind(), TensorStorageKind::Stack);
    EXPECT_TRUE(output.is_contiguous());
    EXPECT_THAT(output.shape(), ::testing::ElementsAreArray(c.expected));
    // A negative axis is resolved here to a's last axis, as in the expected shapes.
    expect_concatenated(a, b, output, c.axis < 0 ? c.a.size() - 1 : static_cast<std::size_t>(c.axis));
    // Releasing the output must bring the stack back to zero bytes used, so one case cannot leak
    // into the next.
    output.release();
    EXPECT_EQ(arenas->stack().used(), 0u);
  }
}

TEST(Concat, RowsAreTheFirstRowFollowedByTheSecond) {
  std::vector<float> a_values{1, 2, 3, 4, 5, 6};
  std::vector<float> b_values{7, 8, 9, 10};
  const Tensor a = Tensor::borrow(a_values.data(), 6, {2, 3});
  const Tensor b = Tensor::borrow(b_values.data(), 4, {2, 2});
  auto arenas = Arenas::create_or_fatal(0, 1024, 0);
  const Tensor output = concat(arenas->stack(), a, b, 1);
  // Row 0 is a's 1, 2, 3 followed by b's 7, 8; row 1 is 4, 5, 6 followed by 9, 10.
  EXPECT_THAT(std::vector<float>(output.data(), output.data() + 10),
              ::testing::ElementsAre(1, 2, 3, 7, 8, 4, 5, 6, 9, 10));
}

TEST(Concat, StridedInputsAreJoinedByLogicalIndex) {
  std::vector<float> a_values = counting(12);
  std::vector<float> b_values = counting(40);
  // Strides (1, 3) over 12 values read a row-major [4, 3] buffer column by column, which gives its
  // transpose.
  const Tensor a = strided_view(a_values, {3, 4}, {1, 3});      // transposed [4, 3]
  // Element (i, j) sits at offset 1 + 10i + 2j, so the rows read offsets 1, 3, then 11, 13, then
  // 21, 23.
  const Tensor b = strided_view(b_values, {3, 2}, {10, 2}, 1);  // every other column of a window
  auto arenas = Arenas::create_or_fatal(0, 1024, 0);
  const Tensor output = concat(arenas->stack(), a, b, 1);
  expect_concatenated(a, b, output, 1);
}

TEST(Concat, RefusedArguments) {
  std::vector<float> values = counting(64);
  const auto make = [&](std::initializer_list<std::size_t> extents) {
    return Tensor::borrow(values.data(), values.size(), extents);
  };
  auto arenas = Arenas::create_or_fatal(0, 4096, 0);
  struct Case {
    std::string name;
    Tensor a, b;
    std::int64_t axis;
  };
  // The two ranks-differ cases must fail even where padding the lower rank with leading ones would
  // make the extents agree.
  Case cases[] = {
      {"axis 2 on rank 2", make({2, 3}), make({2, 3}), 2},
      {"axis beyond the second's rank", make({2, 3, 1}), make({2, 3}), 2},
      {"extents differ off the axis", make({2, 3}), make({3, 3}), 1},
      {"ranks differ", make({2, 3}), make({1, 2, 3}), 0},
      {"ranks differ, same padded extents", make({2, 3}), make({1, 2, 3}), -1},
  };
  for (Case& c : cases) {
    EXPECT_THAT([&] { (void)concat(arenas->stack(), c.a, c.b, c.axis); }, Fails()) << c.name;
    // A refused call must not leave a slot allocated on the stack.
    EXPECT_EQ(arenas->stack().slot_count(), 0u) << c.name;
  }
}

}  // namespace
}  // namespace nuv
