/*
 * Checks the bounds helpers: checked_index and check_rank fail with messages that name the bad
 * value, check_range rejects ranges that run past the length or wrap around, and element_offset
 * maps a logical index through a tensor's strides to a flat offset below its length.
 */
#include "tensor_engine/tensor/checked_index.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {
namespace {

using nuv::testing::Fails;
using nuv::testing::FailsWith;

TEST(CheckedIndex, IndexErrorNamesLenAndIndex) {
  EXPECT_EQ(checked_index(4, 5), 4u);
  EXPECT_THAT([] { (void)checked_index(5, 5); }, FailsWith("index out of bounds: the len is 5 but the index is 5"));
  EXPECT_THAT([] { check_rank(0); }, FailsWith("tensor rank 0 is outside 1 to 4"));
  EXPECT_THAT([] { check_rank(5); }, Fails());
}

TEST(CheckedIndex, RangeChecksIncludeOverflow) {
  EXPECT_NO_THROW(check_range(2, 3, 5));
  // An empty range that starts exactly at the length is accepted.
  EXPECT_NO_THROW(check_range(5, 0, 5));
  EXPECT_THAT([] { check_range(3, 3, 5); }, Fails());
  // In size_t, 1 plus the maximum wraps to 0, so comparing only the sum with 5 would wrongly
  // accept this range.
  EXPECT_THAT([] { check_range(1, std::numeric_limits<std::size_t>::max(), 5); }, Fails());
}

TEST(CheckedIndex, ElementOffsetUsesTheStridesAndStaysBelowLen) {
  std::vector<float> memory(24);
  for (std::size_t i = 0; i < memory.size(); ++i) memory[i] = static_cast<float>(i);
  // A transposed view of a [4, 6] matrix: shape [6, 4], strides (1, 6).
  const Tensor t = Tensor::borrow_strided(memory.data(), 24, 2, {1, 1, 6, 4}, {0, 0, 1, 6});
  const std::size_t index[] = {5, 3};
  // The offset is 5 * 1 + 3 * 6 = 23, which is the last of the 24 elements.
  EXPECT_EQ(element_offset(t, index), 23u);
  EXPECT_EQ(element_at(t, 23), 23.0f);

  const std::size_t past_extent[] = {6, 0};
  EXPECT_THAT([&] { (void)element_offset(t, past_extent); }, Fails());
  const std::size_t too_few[] = {1};
  EXPECT_THAT([&] { (void)element_offset(t, too_few); }, Fails());
  EXPECT_THAT([&] { (void)element_at(t, 24); }, Fails());
}

}  // namespace
}  // namespace nuv
