/*
 * Checks that unsqueeze inserts an extent-1 axis at any position from 0 to the rank and leaves the
 * tensor contiguous. It must fail on a rank-4 tensor or at a position past the rank.
 */
#include "tensor_engine/tensor/ops/unsqueeze.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using ::testing::ElementsAreArray;
using nuv::testing::Fails;

TEST(Unsqueeze, InsertsAUnitAxis) {
  struct Case {
    std::vector<std::size_t> shape;
    std::size_t axis;
    std::vector<std::size_t> expected;
  };
  // Position equal to the rank appends the unit axis last, as in {8,3} at 2 giving {8,3,1}.
  const Case cases[] = {
      {{8, 3}, 0, {1, 8, 3}}, {{8, 3}, 1, {8, 1, 3}},       {{8, 3}, 2, {8, 3, 1}},
      {{5}, 0, {1, 5}},       {{2, 3, 4}, 3, {2, 3, 4, 1}},
  };
  for (const Case& c : cases) {
    Tensor t = Tensor::zeros(c.shape);
    unsqueeze(t, c.axis);
    EXPECT_EQ(t.rank(), c.expected.size());
    EXPECT_THAT(t.shape(), ElementsAreArray(c.expected));
    EXPECT_TRUE(t.is_contiguous());
  }
}

TEST(Unsqueeze, RefusesRankFourAndPositionsPastTheRank) {
  Tensor full = Tensor::zeros({1, 2, 3, 4});
  // Rank 4 is refused at every position from 0 to 4, so unsqueeze never produces more than four
  // axes.
  for (std::size_t axis = 0; axis <= 4; ++axis) EXPECT_THAT([&] { unsqueeze(full, axis); }, Fails());
  Tensor t = Tensor::zeros({8, 3});
  // Rank 2 accepts positions 0 to 2, and 3 is past the end.
  EXPECT_THAT([&] { unsqueeze(t, 3); }, Fails());
}

}  // namespace
}  // namespace nuv
