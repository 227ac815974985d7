/*
 * Checks pool_output_size's floor- and ceil-mode arithmetic and MaxPool2d's forward pass. Layers
 * come from pool with kernel, stride, padding, dilation and ceil mode in that order. Forward
 * results are compared with torch's max_pool2d on rank-3 and rank-4 inputs and checked for strided
 * reading without a copy. Further tests cover padding-only and zero-extent windows, NaN
 * propagation, and failures that come before any heap allocation.
 */
#include "tensor_engine/layers/max_pool_2d.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "support/special_floats.h"
#include "support/torch_reference.h"
#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/test_values.h"

namespace nuv {
namespace {

using ::testing::ElementsAre;
using nuv::testing::contents;
using nuv::testing::FailsWith;

using nuv::testing::kNaN;
using nuv::testing::kInf;

std::vector<float> pool_values(std::size_t n, std::uint32_t seed) { return nuv::testing::grid_values(n, seed, 256.0f); }

// Aggregate initialisation, so the argument order must match MaxPool2d's member order.
MaxPool2d pool(SizePair k, SizePair s, SizePair p, SizePair d, bool ceil_mode) { return {k, s, p, d, ceil_mode}; }

TEST(PoolOutputSize, FloorAndCeilRules) {
  const struct {
    bool ceil_mode;
    std::uint64_t in, k, s, p, d;
    std::int64_t want;
  } cases[] = {
      // Each comment belongs to the cases on its line; clang-format would move them.
      // clang-format off
      {false, 5, 2, 2, 0, 1, 2},  {false, 4, 3, 2, 1, 1, 2}, {true, 5, 2, 2, 0, 1, 3},  {true, 4, 3, 2, 1, 1, 3},
      {true, 4, 2, 2, 0, 1, 2},  // the same as floor mode
      {true, 5, 2, 2, 1, 1, 3},  // a fourth window would start at in + p and is dropped
      {false, 3, 2, 1, 2, 1, 6},  {false, 7, 3, 2, 0, 2, 2}, {false, 3, 0, 1, 0, 1, 4},  // a zero kernel: windows of −∞
      {false, 2, 3, 1, 0, 1, 0},                              // the kernel is one too wide: an empty output
      {false, 3, 5, 1, 0, 1, -1}, {true, 3, 5, 1, 0, 1, -1},  // does not fit at all
      {false, 3, 5, 2, 0, 1, 0},  {true, 3, 5, 2, 0, 1, 0},   // n = -2, s = 2: ⌊-1⌋ + 1
      {false, 3, 6, 2, 0, 1, -1},                             // n = -3: rounded toward −∞
      // clang-format on
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pool_output_size(c.ceil_mode, c.in, c.k, c.s, c.p, c.d), c.want)
        << (c.ceil_mode ? "ceil" : "floor") << " in=" << c.in << " k=" << c.k << " s=" << c.s << " p=" << c.p
        << " d=" << c.d;
  }
  // A stride of zero is refused as a division by zero rather than returning a size.
  EXPECT_THAT([] { (void)pool_output_size(false, 5, 2, 0, 0, 1); }, FailsWith("attempt to divide by zero"));
  EXPECT_THAT([] { (void)pool_output_size(false, std::uint64_t{1} << 63, 2, 1, 0, 1); },
              FailsWith("tensor size overflows"));
  // A padding of 2^62 is likewise refused as an overflow.
  EXPECT_THAT([] { (void)pool_output_size(false, 5, 2, 1, std::uint64_t{1} << 62, 1); },
              FailsWith("tensor size overflows"));
}

class MaxPool2dTest : public ::testing::Test {
 protected:
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 1 << 14, 1 << 16);
};

TEST_F(MaxPool2dTest, MatchesTorchMaxPool2d) {
  NUV_REQUIRE_TORCH();
  const struct {
    MaxPool2d layer;
    std::vector<std::size_t> shape;
  } cases[] = {
      {pool({2, 2}, {2, 2}, {0, 0}, {1, 1}, false), {2, 3, 7, 9}},
      {pool({3, 3}, {2, 2}, {1, 1}, {1, 1}, true), {2, 3, 7, 9}},
      {pool({3, 2}, {1, 2}, {1, 0}, {2, 1}, false), {2, 3, 7, 9}},
      {pool({2, 3}, {2, 2}, {1, 1}, {1, 2}, true), {2, 3, 7, 9}},
      {pool({3, 3}, {3, 3}, {0, 1}, {1, 1}, true), {2, 3, 7, 9}},
      {pool({1, 1}, {2, 3}, {0, 0}, {1, 1}, false), {2, 3, 7, 9}},
      {pool({2, 2}, {2, 2}, {1, 1}, {1, 1}, true), {3, 6, 5}},
      {pool({4, 1}, {1, 1}, {2, 0}, {1, 1}, false), {3, 6, 5}},
  };
  nuv::testing::ExactTorchCases torch_cases;  // maxima are exact
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const auto& k = cases[c];
    std::size_t n = 1;
    for (const std::size_t e : k.shape) n *= e;
    // A different seed per case, so no two cases share input values.
    std::vector<float> x = pool_values(n, 3 + static_cast<std::uint32_t>(c));
    // add_case returns the name under which the input is known to the reference, and each added
    // line builds on that name.
    const std::string id = torch_cases.add_case(k.shape, x);
    const MaxPool2d& l = k.layer;
    // For the first case the line carries kernel_size=(2,2), stride=(2,2), padding=(0,0),
    // dilation=(1,1), ceil_mode=False.
    torch_cases.add_line(id + "_y = torch.nn.functional.max_pool2d(" + id + ", kernel_size=(" +
                         std::to_string(l.kernel_size[0]) + "," + std::to_string(l.kernel_size[1]) + "), stride=(" +
                         std::to_string(l.stride[0]) + "," + std::to_string(l.stride[1]) + "), padding=(" +
                         std::to_string(l.padding[0]) + "," + std::to_string(l.padding[1]) + "), dilation=(" +
                         std::to_string(l.dilation[0]) + "," + std::to_string(l.dilation[1]) +
                         "), ceil_mode=" + (l.ceil_mode ? "True" : "False") + ")");
    const Tensor input = Tensor::borrow(x.data(), x.size(), k.shape);
    // forward takes a const input, so the borrowed x is not consumed.
    Tensor y = l.forward(*arenas, input);
    EXPECT_EQ(y.storage_kind(), TensorStorageKind::Heap);
    EXPECT_TRUE(y.is_contiguous());
    torch_cases.add_result({y.shape().begin(), y.shape().end()}, contents(y));
    // Released inside the loop so each case's output goes back to the heap before the next.
    y.release();
  }
  // All results are compared with the reference together, after every case is added.
  torch_cases.expect_all_equal();
}

// A permuted view is read through its strides, not copied, and gives the same result.
TEST_F(MaxPool2dTest, ReadsStridedInputInPlace) {
  const MaxPool2d l = pool({3, 2}, {2, 1}, {1, 1}, {1, 2}, true);
  const std::vector<float> x = pool_values(2 * 3 * 6 * 5, 9);  // contiguous [2, 3, 6, 5]
  std::vector<float> swapped(x.size());                        // memory [2, 3, 5, 6]
  for (std::size_t p = 0; p < 6; ++p) {
    for (std::size_t r = 0; r < 6; ++r) {
      // The six batch-channel planes are kept, and each 6 × 5 plane is stored transposed as 5 × 6.
      for (std::size_t q = 0; q < 5; ++q) swapped[(p * 5 + q) * 6 + r] = x[(p * 6 + r) * 5 + q];
    }
  }
  Tensor a = l.forward(*arenas, Tensor::borrow(const_cast<float*>(x.data()), x.size(), {2, 3, 6, 5}));
  const Tensor view =
      Tensor::borrow_strided(swapped.data(), swapped.size(), 4, Dims4{2, 3, 6, 5}, Strides4{90, 30, 1, 6});
  Tensor b = l.forward(*arenas, view);
  // Zero high-water mark after both calls: neither the contiguous nor the strided input was
  // copied.
  EXPECT_EQ(arenas->stack().high_water_mark(), 0u);
  EXPECT_EQ(contents(a), contents(b));
}

TEST_F(MaxPool2dTest, WindowsFollowTheDefinition) {
  // Kernel 2, stride 2 on 5 × 5: the last row and column are never read.
  std::vector<float> x = pool_values(25, 1);
  // NaN in row 4 and column 4 only; the 2 × 2 output windows cover rows and columns 0 to 3.
  for (std::size_t i = 0; i < 5; ++i) x[4 * 5 + i] = x[i * 5 + 4] = kNaN;
  Tensor y = pool({2, 2}, {2, 2}, {0, 0}, {1, 1}, false).forward(*arenas, Tensor::borrow(x.data(), 25, {1, 1, 5, 5}));
  EXPECT_THAT(y.shape(), ElementsAre(1u, 1u, 2u, 2u));
  for (const float v : contents(y)) EXPECT_FALSE(std::isnan(v));

  // Kernel 2, stride 2, padding 1: the window of output (0, 0) holds input (0, 0) alone.
  std::vector<float> z = {-5.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f, 9.0f};
  // Output (3 + 2 − 1 − 1)/2 + 1 = 2 per axis; window (0, 0) spans padded rows and columns −1 and
  // 0.
  Tensor y2 = pool({2, 2}, {2, 2}, {1, 1}, {1, 1}, false).forward(*arenas, Tensor::borrow(z.data(), 9, {1, 3, 3}));
  EXPECT_THAT(y2.shape(), ElementsAre(1u, 2u, 2u));
  EXPECT_EQ(contents(y2)[0], -5.0f);

  // Kernel 2, stride 1, padding 2 on 3 × 3: windows of padding only give −∞.
  Tensor y3 = pool({2, 2}, {1, 1}, {2, 2}, {1, 1}, false).forward(*arenas, Tensor::borrow(z.data(), 9, {1, 3, 3}));
  // (3 + 4 − 1 − 1)/1 + 1 = 6 per axis; border outputs span rows or columns −2 and −1, or 3 and 4.
  ASSERT_THAT(y3.shape(), ElementsAre(1u, 6u, 6u));
  const std::vector<float> got = contents(y3);
  for (std::size_t r = 0; r < 6; ++r) {
    for (std::size_t q = 0; q < 6; ++q) {
      const bool padding_only = r == 0 || q == 0 || r == 5 || q == 5;
      if (padding_only)
        EXPECT_EQ(got[r * 6 + q], -kInf) << r << ", " << q;
      else
        EXPECT_GT(got[r * 6 + q], -kInf) << r << ", " << q;
    }
  }
  // Output (1, 1) spans input rows and columns −1 and 0, so it holds input (0, 0) alone.
  EXPECT_EQ(got[1 * 6 + 1], -5.0f);

  // A zero kernel extent: every element −∞.
  Tensor y4 = pool({0, 2}, {1, 1}, {0, 0}, {1, 1}, false).forward(*arenas, Tensor::borrow(z.data(), 9, {1, 3, 3}));
  // Height (3 + 0 + 1 − 1) + 1 = 4 from the zero kernel, width (3 − 1 − 1) + 1 = 2.
  EXPECT_THAT(y4.shape(), ElementsAre(1u, 4u, 2u));
  for (const float v : contents(y4)) EXPECT_EQ(v, -kInf);
}

// Any NaN inside a window gives NaN, wherever it is and whatever else the window holds.
TEST_F(MaxPool2dTest, NaNInAWindowGivesNaN) {
  const MaxPool2d l = pool({2, 2}, {2, 2}, {0, 0}, {1, 1}, false);
  for (std::size_t at = 0; at < 4; ++at) {
    // +∞ in the window shows that NaN beats every value, not just finite ones.
    std::vector<float> x = {1.0f, kInf, 2.0f, 3.0f};
    x[at] = kNaN;
    Tensor y = l.forward(*arenas, Tensor::borrow(x.data(), 4, {1, 2, 2}));
    EXPECT_TRUE(std::isnan(contents(y)[0])) << "NaN at " << at;
  }
  // Dilation 0 reads one position for every tap; a NaN there is the result.
  std::vector<float> x = {kNaN, 4.0f, 1.0f, 2.0f};
  // Each axis gives (2 − 0 − 1)/1 + 1 = 2 outputs, each window reading only its own position.
  Tensor y = pool({3, 3}, {1, 1}, {0, 0}, {0, 0}, false).forward(*arenas, Tensor::borrow(x.data(), 4, {1, 2, 2}));
  const std::vector<float> got = contents(y);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(std::isnan(got[0]));
  EXPECT_EQ(got[1], 4.0f);
  EXPECT_EQ(got[2], 1.0f);
  EXPECT_EQ(got[3], 2.0f);
}

// Faults of the settings end the call before the heap arena is asked for anything.
TEST_F(MaxPool2dTest, FailuresComeBeforeAnyAllocation) {
  std::vector<float> x = pool_values(36, 4);
  const Tensor input = Tensor::borrow(x.data(), 36, {1, 4, 3, 3});
  EXPECT_THAT(
      [&] {
        (void)pool({2, 2}, {0, 1}, {0, 0}, {1, 1}, false).forward(*arenas, input);
      },
      FailsWith("attempt to divide by zero"));
  EXPECT_THAT(
      [&] {
        (void)pool({5, 2}, {1, 1}, {0, 0}, {1, 1}, false).forward(*arenas, input);
      },
      FailsWith("max pooling output size is negative: the dilated kernel does not fit the padded input"));
  EXPECT_THAT(
      [&] {
        (void)pool({2, 2}, {1, 1}, {0, 0}, {1, 4}, true).forward(*arenas, input);
      },
      FailsWith("max pooling output size is negative: the dilated kernel does not fit the padded input"));
  // None of the three failed calls reached the heap arena.
  EXPECT_EQ(arenas->heap().high_water_mark(), 0u);
  for (const std::initializer_list<std::size_t> shape :
       {std::initializer_list<std::size_t>{9, 4}, std::initializer_list<std::size_t>{36}}) {
    EXPECT_THAT(
        [&] {
          (void)pool({1, 1}, {1, 1}, {0, 0}, {1, 1}, false).forward(*arenas, Tensor::borrow(x.data(), 36, shape));
        },
        FailsWith("internal error: entered unreachable code: input dimensionality was checked above"));
  }
  // The kernel one too wide: an empty output, nothing read.
  Tensor empty = pool({4, 1}, {1, 1}, {0, 0}, {1, 1}, false).forward(*arenas, input);
  // Height (3 − 3 − 1) + 1 = 0 rows, while channels and width keep their sizes.
  EXPECT_THAT(empty.shape(), ElementsAre(1u, 4u, 0u, 3u));
}

}  // namespace
}  // namespace nuv
