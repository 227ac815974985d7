#include "tensor_engine/tensor/strides.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace nuv {
namespace {

using ::testing::ElementsAre;

TEST(Strides, ContiguousStridesRunOverAllFourEntries) {
  EXPECT_THAT(contiguous_strides({2, 3, 4, 5}), ElementsAre(60, 20, 5, 1));
  // A [rows, cols] tensor: leading strides are rows·cols.
  EXPECT_THAT(contiguous_strides({1, 1, 7, 3}), ElementsAre(21, 21, 3, 1));
  EXPECT_THAT(contiguous_strides({1, 1, 0, 5}), ElementsAre(0, 0, 5, 1));
}

TEST(Strides, ContiguityComparesOnlyTheRanksAxes) {
  struct Case {
    std::size_t rank;
    Dims4 dims;
    Strides4 strides;
    bool contiguous;
    bool dense;
  };
  const Case cases[] = {
      {2, {1, 1, 2, 3}, {6, 6, 3, 1}, true, true},
      {2, {1, 1, 2, 3}, {99, -5, 3, 1}, true, true},  // leading entries are not compared
      {2, {1, 1, 3, 2}, {0, 0, 1, 3}, false, false},  // transposed view
      {2, {1, 1, 2, 4}, {0, 0, 6, 1}, false, false},  // column slice of a [4, 6] tensor
      {2, {1, 1, 4, 1}, {0, 0, 1, 6}, false, true},   // unit axis with an odd stride
      {2, {1, 1, 1, 6}, {0, 0, 6, 1}, true, true},    // one row of [4, 6]
      {2, {1, 1, 0, 3}, {0, 0, 7, 1}, false, true},   // no elements
      {4, {2, 3, 4, 5}, {60, 20, 5, 1}, true, true},
      {1, {1, 1, 1, 5}, {0, 0, 0, 2}, false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_contiguous(c.rank, c.dims, c.strides), c.contiguous) << c.dims[2] << "x" << c.dims[3];
    EXPECT_EQ(is_dense_row_major(c.rank, c.dims, c.strides), c.dense) << c.dims[2] << "x" << c.dims[3];
  }
}

}  // namespace
}  // namespace nuv
