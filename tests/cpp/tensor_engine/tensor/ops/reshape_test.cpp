/*
 * Checks reshape on a [6,4] tensor of 24 zeros. Valid four-entry targets, where -1 is a wildcard
 * filled in from the element count, always yield a contiguous rank-4 shape. Refused targets must
 * fail with the expected message and leave the shape as it was.
 */
#include "tensor_engine/tensor/ops/reshape.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using ::testing::ElementsAre;
using nuv::testing::Fails;
using nuv::testing::FailsWith;

using Target = std::array<std::int64_t, 4>;

TEST(Reshape, AlwaysGivesRankFour) {
  struct Case {
    Target target;
    Dims4 expected;
  };
  // Wildcards are solved from 24 elements: 24 / (1*2*4) = 3, 24 / 1 = 24 and 24 / (2*3*4) = 1.
  const Case cases[] = {
      {{1, -1, 2, 4}, {1, 3, 2, 4}},
      {{1, 1, 6, 4}, {1, 1, 6, 4}},  // rank 4, not 2
      {{-1, 1, 1, 1}, {24, 1, 1, 1}},
      {{2, 3, 4, -1}, {2, 3, 4, 1}},
  };
  for (const Case& c : cases) {
    Tensor t = Tensor::zeros({6, 4});
    reshape(t, c.target);
    EXPECT_EQ(t.rank(), 4u);
    EXPECT_EQ(t.dims(), c.expected);
    EXPECT_TRUE(t.is_contiguous());
  }
}

TEST(Reshape, RefusedTargets) {
  struct Case {
    Target target;
    const char* message;  // nullptr: a fatal error without a fixed message
  };
  // Read from the last entry, {-2,-1,1,-1} meets two wildcards before it reaches the -2, so it
  // fails as multiple wildcards. {-1,0,1,1} divides 24 by a known product of 0. {1,1,5,5} asks for
  // 25 elements.
  const Case cases[] = {
      {{-1, -1, 1, 24}, "Cannot have multiple wildcards in reshape"},
      {{-2, 3, 1, 8}, "Invalid reshape input"},
      // The scan runs from the last entry: the -3 is met before the second -1.
      {{-1, -1, -3, 1}, "Invalid reshape input"},
      {{-2, -1, 1, -1}, "Cannot have multiple wildcards in reshape"},
      {{-1, 0, 1, 1}, "attempt to divide by zero"},
      {{1, 1, 5, 5}, nullptr},
      {{-1, 5, 1, 1}, nullptr},  // 24 / 5 leaves a remainder
  };
  for (const Case& c : cases) {
    Tensor t = Tensor::zeros({6, 4});
    if (c.message != nullptr) {
      EXPECT_THAT([&] { reshape(t, c.target); }, FailsWith(c.message)) << c.message;
    } else {
      EXPECT_THAT([&] { reshape(t, c.target); }, Fails());
    }
    // A refused target leaves the shape untouched, still [6,4].
    EXPECT_THAT(t.shape(), ElementsAre(6u, 4u));
  }
}

}  // namespace
}  // namespace nuv
