/*
 * Checks flatten, which merges a rank-4 tensor's last two axes into one so it becomes rank 3,
 * leaves a rank-3 tensor as it is, and fails on rank 2.
 */
#include "tensor_engine/tensor/ops/flatten.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using ::testing::ElementsAre;
using nuv::testing::Fails;

TEST(Flatten, MergesTheTrailingAxes) {
  Tensor t = Tensor::zeros({2, 3, 4, 5});
  flatten(t);
  EXPECT_EQ(t.rank(), 3u);
  // [2, 3, 4, 5] becomes [2, 3, 20], and the contiguous strides become 3 * 20 = 60, then 20, then
  // 1.
  EXPECT_THAT(t.shape(), ElementsAre(2u, 3u, 20u));
  EXPECT_EQ(t.stride(0), 60);
  EXPECT_EQ(t.stride(1), 20);
  EXPECT_EQ(t.stride(2), 1);
}

TEST(Flatten, RankThreeIsUnchangedAndRankTwoFails) {
  Tensor three = Tensor::zeros({3, 4, 5});
  const Strides4 strides = three.strides();
  flatten(three);
  EXPECT_THAT(three.shape(), ElementsAre(3u, 4u, 5u));
  EXPECT_EQ(three.strides(), strides);
  Tensor two = Tensor::zeros({4, 5});
  EXPECT_THAT([&] { flatten(two); }, Fails());
}

}  // namespace
}  // namespace nuv
