#include "tensor_engine/layers/conv1d/im2col.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/test_values.h"

namespace nuv {
namespace {

using ::testing::ElementsAreArray;

// k = 3, d = 2, p = 2 on L = 5: row c·k + j, column t holds P[c, t + 2·j] of the input
// padded by two zeros on each side; the input is given back.
TEST(Im2col1d, ColumnsHoldTheDilatedTapsOfThePaddedSequence) {
  auto arenas = Arenas::create_or_fatal(0, 4096, 0);
  const std::vector<float> x = {1, 2, 3, 4, 5, 10, 20, 30, 40, 50};
  Tensor columns = im2col_1d(arenas->stack(), nuv::testing::stack_copy(arenas->stack(), {2, 5}, x), 3, 1, 2, 2, 5);
  ASSERT_THAT(columns.shape(), ElementsAreArray({6u, 5u}));
  EXPECT_THAT(nuv::testing::contents(columns), ElementsAreArray<float>({
                                                   0,  0,  1,  2,  3,   // c 0, j 0
                                                   1,  2,  3,  4,  5,   // c 0, j 1
                                                   3,  4,  5,  0,  0,   // c 0, j 2
                                                   0,  0,  10, 20, 30,  // c 1, j 0
                                                   10, 20, 30, 40, 50,  // c 1, j 1
                                                   30, 40, 50, 0,  0,   // c 1, j 2
                                               }));
  columns.release();
  EXPECT_EQ(arenas->stack().used(), 0u);
}

TEST(Im2col1d, StrideReachAndRankAreChecked) {
  auto arenas = Arenas::create_or_fatal(0, 4096, 0);
  std::vector<float> x(6, 1.0f);
  const auto input = [&](std::initializer_list<std::size_t> extents) {
    return Tensor::borrow(x.data(), x.size(), extents);
  };
  EXPECT_THAT(
      [&] {
        (void)im2col_1d(arenas->stack(), input({1, 6}), 3, 0, 1, 1, 3);
      },
      nuv::testing::FailsWith("attempt to divide by zero"));
  // Stride 2, k 3, p 1 on L 6 gives 3 outputs; a fourth would reach past the padding.
  EXPECT_THAT([&] { (void)im2col_1d(arenas->stack(), input({1, 6}), 3, 2, 1, 1, 4); }, nuv::testing::Fails());
  EXPECT_THAT([&] { (void)im2col_1d(arenas->stack(), input({6}), 1, 1, 0, 1, 6); }, nuv::testing::Fails());
  EXPECT_EQ(arenas->stack().high_water_mark(), 0u);
}

}  // namespace
}  // namespace nuv
