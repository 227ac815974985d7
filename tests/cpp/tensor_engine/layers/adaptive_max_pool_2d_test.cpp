/*
 * Tests an adaptive 2-D max pool layer against PyTorch and against hand-worked row windows. Each
 * test either borrows a test vector or copies it onto the arena Stack with on_stack, runs forward
 * with the fixture's Arenas, and reads the result with contents. Inputs copied to the Stack are
 * consumed by forward, so the Stack slot count returns to zero, and results are Heap tensors.
 * Rank-three and rank-four shapes are pooled over their last two axes, while strided, empty and
 * rank-two inputs are checked separately.
 */
#include "tensor_engine/layers/adaptive_max_pool_2d.h"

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
using nuv::testing::Fails;
using nuv::testing::FailsWith;

using nuv::testing::kNaN;

// Values for n elements from grid_values with the given seed; each case passes its own seed so
// inputs differ between cases.
std::vector<float> values(std::size_t n, std::uint32_t seed) { return nuv::testing::grid_values(n, seed, 256.0f); }

class AdaptiveMaxPool2dTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for every test, so each test has its own Arenas and the Stack
  // checks see only that test's allocations.
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 1 << 14, 1 << 16);

  // A Stack copy of `x` with `shape`, for the layer to consume.
  Tensor on_stack(const std::vector<float>& x, const std::vector<std::size_t>& shape) {
    // The copy occupies a Stack slot that forward frees when it consumes the tensor, which the
    // slot_count() checks rely on.
    return nuv::testing::stack_copy(arenas->stack(), shape, x);
  }
};

// Each case registers its input with ExactTorchCases, adds the matching PyTorch line under the
// same id, then adds the layer's result; expect_all_equal compares every case at the end. The
// cases include outputs larger than the input (4×9 from 5×7, 10 rows from 5) and a rank-3 [3, 2,
// 6] input.
TEST_F(AdaptiveMaxPool2dTest, MatchesTorchAdaptiveMaxPool2d) {
  NUV_REQUIRE_TORCH();
  const struct {
    std::vector<std::size_t> shape;
    SizePair out;
  } cases[] = {
      {{2, 3, 5, 7}, {3, 4}}, {{2, 3, 5, 7}, {1, 1}},  {{2, 3, 5, 7}, {5, 7}},
      {{2, 3, 5, 7}, {4, 9}}, {{2, 3, 5, 7}, {10, 3}}, {{3, 2, 6}, {4, 5}},
  };
  nuv::testing::ExactTorchCases torch_cases;
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const auto& k = cases[c];
    std::size_t n = 1;
    for (const std::size_t e : k.shape) n *= e;
    // Seed 11 + c gives each case its own input.
    std::vector<float> x = values(n, 11 + static_cast<std::uint32_t>(c));
    const std::string id = torch_cases.add_case(k.shape, x);
    torch_cases.add_line(id + "_y = torch.nn.functional.adaptive_max_pool2d(" + id + ", (" + std::to_string(k.out[0]) +
                         "," + std::to_string(k.out[1]) + "))");
    // The input is borrowed from x rather than copied to the Stack, so the layer reads x where it
    // lies.
    Tensor y = AdaptiveMaxPool2d{k.out}.forward(*arenas, Tensor::borrow(x.data(), x.size(), k.shape));
    EXPECT_EQ(y.storage_kind(), TensorStorageKind::Heap);
    torch_cases.add_result({y.shape().begin(), y.shape().end()}, contents(y));
    // Releasing the result before the next case keeps Heap use from building up across cases.
    y.release();
  }
  torch_cases.expect_all_equal();
}

// H = 5, oh = 3: row windows [0, 2), [1, 4), [3, 5). H = 2, oh = 4: [0, 1), [0, 1),
// [1, 2), [1, 2). A NaN reaches every window that holds it, and no other.
TEST_F(AdaptiveMaxPool2dTest, OverlappingWindowsAndNaN) {
  // Windows follow start = floor(i·H/oh) and end = ceil((i+1)·H/oh). For H = 5 and oh = 3 that
  // gives [0, 2), [1, 4), [3, 5). The NaN at row 1 lies in the first two windows, and the last
  // window holds 4 and 5, so it yields 5.
  std::vector<float> x = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};  // [1, 5, 1]
  x[1] = kNaN;
  Tensor y = AdaptiveMaxPool2d{{3, 1}}.forward(*arenas, on_stack(x, {1, 5, 1}));
  std::vector<float> got = contents(y);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_TRUE(std::isnan(got[0]));
  EXPECT_TRUE(std::isnan(got[1]));
  EXPECT_EQ(got[2], 5.0f);

  // The NaN at row 3 lies in [1, 4) and [3, 5), while [0, 2) holds 1 and 4 and so yields 4.
  x = {1.0f, 4.0f, 5.0f, 3.0f, 2.0f};
  x[3] = kNaN;
  got = contents(AdaptiveMaxPool2d{{3, 1}}.forward(*arenas, on_stack(x, {1, 5, 1})));
  EXPECT_EQ(got[0], 4.0f);
  EXPECT_TRUE(std::isnan(got[1]));
  EXPECT_TRUE(std::isnan(got[2]));

  // With H = 2 and oh = 4, the windows [0, 1), [0, 1), [1, 2), [1, 2) repeat each input row twice.
  const std::vector<float> two = {7.0f, -1.0f};  // [1, 1, 2, 1]
  got = contents(AdaptiveMaxPool2d{{4, 1}}.forward(*arenas, on_stack(two, {1, 1, 2, 1})));
  EXPECT_THAT(got, ElementsAre(7.0f, 7.0f, -1.0f, -1.0f));
  // Three on_stack inputs were consumed, so no Stack slot is left.
  EXPECT_EQ(arenas->stack().slot_count(), 0u) << "inputs are consumed";
}

// A permuted input is read through its strides.
TEST_F(AdaptiveMaxPool2dTest, ReadsStridedInput) {
  const std::vector<float> x = values(2 * 4 * 6, 5);  // contiguous [2, 4, 6]
  std::vector<float> swapped(x.size());               // memory [2, 6, 4]
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t r = 0; r < 4; ++r) {
      // swapped stores element (c, r, q) of x at (c·6 + q)·4 + r, which is the [2, 6, 4] transpose
      // in memory.
      for (std::size_t q = 0; q < 6; ++q) swapped[(c * 6 + q) * 4 + r] = x[(c * 4 + r) * 6 + q];
    }
  }
  const AdaptiveMaxPool2d l{{3, 4}};
  const std::vector<float> a =
      contents(l.forward(*arenas, Tensor::borrow(const_cast<float*>(x.data()), 48, {2, 4, 6})));
  // Strides 24, 1 and 4 on the last three axes address swapped as the logical [2, 4, 6] tensor, so
  // pooling must match the contiguous call element for element.
  const std::vector<float> b = contents(
      l.forward(*arenas, Tensor::borrow_strided(swapped.data(), 48, 3, Dims4{1, 2, 4, 6}, Strides4{0, 24, 1, 4})));
  EXPECT_EQ(a, b);
}

TEST_F(AdaptiveMaxPool2dTest, EmptyOutputsAndFailures) {
  const std::vector<float> x = values(24, 2);
  // oh = 0: an empty tensor of the stated shape; the input is still consumed.
  Tensor y = AdaptiveMaxPool2d{{0, 3}}.forward(*arenas, on_stack(x, {2, 3, 4}));
  EXPECT_THAT(y.shape(), ElementsAre(2u, 0u, 3u));
  EXPECT_EQ(arenas->stack().slot_count(), 0u);
  // ow = 0 on a rank-4 input gives [1, 2, 2, 0].
  Tensor y2 = AdaptiveMaxPool2d{{2, 0}}.forward(*arenas, on_stack(x, {1, 2, 3, 4}));
  EXPECT_THAT(y2.shape(), ElementsAre(1u, 2u, 2u, 0u));

  // An input without rows has no first element for a window.
  std::vector<float> none;
  const AdaptiveMaxPool2d two_by_two{{2, 2}};
  const auto no_rows = [&] { (void)two_by_two.forward(*arenas, Tensor::borrow(none.data(), 0, {1, 0, 4})); };
  EXPECT_THAT(no_rows, Fails());
  // A rank-2 input is refused with this exact message.
  const auto rank_two = [&] { (void)two_by_two.forward(*arenas, on_stack(x, {4, 6})); };
  EXPECT_THAT(rank_two, FailsWith("internal error: entered unreachable code: input dimensionality was checked above"));
}

}  // namespace
}  // namespace nuv
