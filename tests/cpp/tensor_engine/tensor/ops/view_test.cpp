/*
 * Checks slicing and squeezing. slice turns one half-open range per axis into a borrowed view that
 * shares the source strides; negative bounds count from the end and kOpenEnd stands for the
 * extent. Bad ranges must fail. squeeze drops one axis in place, counting negative axes from the
 * end, and refuses axes out of range and non-contiguous tensors.
 */
#include "tensor_engine/tensor/ops/view.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using nuv::testing::Fails;
using nuv::testing::FailsWith;
using nuv::testing::FailsWithSubstr;

// Fills 0 to n-1, so a value read through a view equals its offset in memory.
std::vector<float> iota(std::size_t n) {
  std::vector<float> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<float>(i);
  return values;
}

TEST(Slice, GeometryOfTheSubRange) {
  std::vector<float> memory = iota(24);
  const Tensor t = Tensor::borrow(memory.data(), memory.size(), {4, 6});
  struct Case {
    std::vector<SliceRange> ranges;
    std::vector<std::size_t> shape;
    std::size_t first;
    std::size_t span;
  };
  // len is the distance from the first element to the last plus one, so rows 1 to 2 and columns 2
  // to 5 give (2*6 + 5) - 8 + 1 = 10. In the column case the first element is 5 and the last is
  // 23, which gives 19. In the final case -1 and -2 become 3 and 4, so the view is row 2, columns
  // 1 to 3, starting at 2*6 + 1 = 13.
  const Case cases[] = {
      {{{1, 3}, {2, kOpenEnd}}, {2, 4}, 8, 10},  // elements 8 to 17
      {{{-1, kOpenEnd}, {0, kOpenEnd}}, {1, 6}, 18, 6},
      {{{0, kOpenEnd}, {-1, kOpenEnd}}, {4, 1}, 5, 19},
      {{{0, 4}, {0, 6}}, {4, 6}, 0, 24},
      {{{2, -1}, {1, -2}, {99, 99}}, {1, 3}, 13, 3},  // extra ranges are ignored
  };
  for (const Case& c : cases) {
    const Tensor v = t.slice(c.ranges);
    EXPECT_EQ(v.storage_kind(), TensorStorageKind::Borrowed);
    EXPECT_THAT(v.shape(), ElementsAreArray(c.shape));
    EXPECT_EQ(v.data() - t.data(), static_cast<std::ptrdiff_t>(c.first));
    EXPECT_EQ(v.len(), c.span);
    // Slicing changes only the offset, the extents and the length, never the strides.
    EXPECT_EQ(v.stride(0), 6);
    EXPECT_EQ(v.stride(1), 1);
  }
}

TEST(Slice, LastElementOfAnAxisOfFive) {
  std::vector<float> memory = iota(5);
  const Tensor t = Tensor::borrow(memory.data(), 5, {5});
  // On an axis of five, -1 normalises to 4 and kOpenEnd to 5, so the view holds only the value 4.
  const Tensor v = t.slice({{-1, kOpenEnd}});
  EXPECT_THAT(v.shape(), ElementsAre(1u));
  EXPECT_EQ(v.data()[0], 4.0f);
  EXPECT_EQ(v.len(), 1u);
}

TEST(Slice, RangesThatSelectNothingOrLeaveTheAxisFail) {
  std::vector<float> memory = iota(24);
  const Tensor t = Tensor::borrow(memory.data(), memory.size(), {4, 6});
  // -5 plus the extent 4 is -1, still negative. {0,7} overruns axis 1, and kOpenEnd is refused as
  // a start.
  const std::vector<std::vector<SliceRange>> bad = {
      {{2, 2}, {0, 6}},   // empty
      {{3, 1}, {0, 6}},   // reversed
      {{0, 5}, {0, 6}},   // past the extent
      {{-5, 2}, {0, 6}},  // negative after normalisation
      {{0, 4}, {0, 7}},
      {{0, 4}},  // fewer ranges than axes
      {{kOpenEnd, kOpenEnd}, {0, 6}},
  };
  for (const auto& ranges : bad) EXPECT_THAT([&] { (void)t.slice(ranges); }, Fails()) << ranges.size();
  // The failure message names the axis whose range is bad.
  EXPECT_THAT([&] { (void)t.slice({{2, 2}, {0, 6}}); }, FailsWithSubstr("slice range out of bounds on axis 0"));
}

TEST(Slice, ViewMustLieInsideItsSource) {
  // A source whose strides reach past its own len is refused when made, so a
  // slice can never reach outside; a slice of a slice stays inside the first.
  std::vector<float> memory = iota(24);
  const Tensor t = Tensor::borrow(memory.data(), memory.size(), {4, 6});
  const Tensor inner = t.slice({{1, 3}, {2, kOpenEnd}});
  // inner starts at element 8 with strides {6,1}, so its row 1, column 3 is 8 + 6 + 3 = 17.
  const Tensor corner = inner.slice({{1, 2}, {3, 4}});
  EXPECT_EQ(corner.data()[0], 17.0f);
  EXPECT_EQ(corner.len(), 1u);
}

TEST(Squeeze, RemovesTheNamedAxis) {
  struct Case {
    std::vector<std::size_t> shape;
    std::int64_t axis;
    std::vector<std::size_t> expected;
  };
  // Negative axes count from the end, so -1 on rank 3 is axis 2 and -4 on rank 4 is axis 0.
  const Case cases[] = {
      {{1, 8, 1}, -1, {1, 8}},
      {{1, 8}, 0, {8}},
      {{2, 1, 3}, 1, {2, 3}},
      {{1, 2, 3, 4}, -4, {2, 3, 4}},
  };
  for (const Case& c : cases) {
    Tensor t = Tensor::zeros(c.shape);
    float* data = t.data();
    squeeze(t, c.axis);
    EXPECT_THAT(t.shape(), ElementsAreArray(c.expected));
    EXPECT_TRUE(t.is_contiguous());
    // Squeeze changes only the shape: the data pointer stays the same and the storage is still
    // Owned.
    EXPECT_EQ(t.data(), data);
    EXPECT_EQ(t.storage_kind(), TensorStorageKind::Owned);
  }
}

TEST(Squeeze, RefusesAxesOutsideTheTensorAndStridedViews) {
  Tensor t = Tensor::zeros({1, 8});
  // Rank 2 accepts axes -2 to 1, so 2 and -3 fall outside, and the shape must stay [1,8].
  EXPECT_THAT([&] { squeeze(t, 2); }, Fails());
  EXPECT_THAT([&] { squeeze(t, -3); }, Fails());
  EXPECT_THAT(t.shape(), ElementsAre(1u, 8u));

  // A column of a [4, 6] matrix: rewriting its strides would read the wrong elements.
  std::vector<float> memory = iota(24);
  // Column 2 of [4,6] has extents [4,1] and strides {6,1}, so it is not contiguous.
  Tensor column = Tensor::borrow(memory.data(), 24, {4, 6}).slice({{0, 4}, {2, 3}});
  EXPECT_THAT([&] { squeeze(column, -1); }, FailsWith("tensor must be contiguous to change its shape"));
}

}  // namespace
}  // namespace nuv
