/*
 * Checks two shape helpers. right_aligned_dims pads a shape of up to four extents with leading
 * ones and fails on five. element_count multiplies the extents and fails when the product
 * overflows.
 */
#include "tensor_engine/tensor/shape.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using ::testing::ElementsAre;
using nuv::testing::Fails;

TEST(Shape, RightAlignsExtentsBehindLeadingOnes) {
  const std::vector<std::size_t> three{2, 3, 4};
  EXPECT_THAT(right_aligned_dims(three), ElementsAre(1u, 2u, 3u, 4u));
  const std::vector<std::size_t> five{1, 2, 3, 4, 5};
  EXPECT_THAT([&] { (void)right_aligned_dims(five); }, Fails());
}

TEST(Shape, ElementCountIsOverflowChecked) {
  const std::vector<std::size_t> ok{2, 3, 4};
  EXPECT_EQ(element_count(ok), 24u);
  const std::vector<std::size_t> with_zero{std::size_t{1} << 40, std::size_t{1} << 40, 0};
  // The first two extents alone multiply to 2^80, yet the zero extent makes the count 0 rather
  // than a failure.
  EXPECT_EQ(element_count(with_zero), 0u);
  const std::vector<std::size_t> huge{std::size_t{1} << 32, std::size_t{1} << 32};
  // 2^32 * 2^32 = 2^64, which does not fit in a 64-bit size_t.
  EXPECT_THAT([&] { (void)element_count(huge); }, Fails());
}

}  // namespace
}  // namespace nuv
