/*
 * Tests Conv2dNormActPixelShuffle, which pads, convolves with one plain convolution or a depthwise
 * then pointwise pair, optionally batch-normalises and activates, then spreads blocks of r·C
 * channels across frequency. A small identity case pins the rearrangement. A PyTorch reference
 * checks plain, separable and single-frame runs, along with arena release and no allocations per
 * warm step. The failure test covers rejected activations, a non-4D input and a channel count that
 * r·C does not match.
 */
#include "networks/custom_layers/common/conv2d_norm_act_pixelshuffle.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "networks/custom_layers/common/block_fixture.h"
#include "support/allocation_counter.h"
#include "support/torch_reference.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using ::testing::ElementsAreArray;
using nuv::testing::AllocationScope;
using nuv::testing::FailsWith;
using nuv::testing::HeldConv;
using nuv::testing::HeldNorm;
using nuv::testing::run_torch;
using nuv::testing::uniform_values;

// Depthwise sets groups to the input channel count, one filter per channel; plain uses a single
// group.
Conv2dSettings settings(std::size_t in, std::size_t out, SizePair kernel, Conv2dGroupMode mode) {
  Conv2dSettings s;
  s.in_channels = in;
  s.out_channels = out;
  s.kernel_size = kernel;
  s.groups = mode == Conv2dGroupMode::Depthwise ? in : 1;
  s.group_mode = mode;
  return s;
}

class PixelShuffleTest : public ::testing::Test {
 protected:
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 1 << 18, 1 << 18);
};

// r = 2, C = 1 through an identity 1×1 convolution: input channels 0 and 1 become the
// even and the odd bins of the one output channel.
TEST_F(PixelShuffleTest, ChannelBlocksFillTheSubBins) {
  // A 2×2 identity weight with r = 2 and C = 1 sends channel j to bins f·2 + j: input channels [1,
  // 2, 3] and [10, 20, 30] interleave to 1, 10, 2, 20, 3, 30.
  std::vector<float> identity = {1, 0, 0, 1};
  Conv2dParams params;
  params.weight = Tensor::borrow(identity.data(), 4, {2, 2});
  const Conv2d conv(params, settings(2, 2, {1, 1}, Conv2dGroupMode::Plain));
  const Conv2dNormActPixelShuffle block(Padding{}, conv, std::nullopt, std::nullopt, 2, 1, std::nullopt);
  std::vector<float> x = {1, 2, 3, 10, 20, 30};
  Tensor y = block.forward(*arenas, Tensor::borrow(x.data(), 6, {1, 2, 1, 3}));
  EXPECT_THAT(y.shape(), ElementsAreArray({1u, 1u, 1u, 6u}));
  EXPECT_THAT(std::vector<float>(y.data(), y.data() + 6), ElementsAreArray({1.f, 10.f, 2.f, 20.f, 3.f, 30.f}));
}

// Against a PyTorch composition whose last step is the block-major rearrangement,
// out[n, c, t, f·r + j] = y[n, j·C + c, t, f] (not nn.PixelShuffle's order).
TEST_F(PixelShuffleTest, MatchesATorchCompositionWithBlockMajorChannels) {
  NUV_REQUIRE_TORCH();
  // Four input channels are convolved to r·c = 8 channels, which the shuffle turns back into 4
  // channels of 2·8 = 16 bins.
  const std::size_t c = 4, frames = 3, bins = 8, batch = 2;
  // This matches F.pad(x, (1, 1, 1, 0)) in the script: one bin on either side and one frame
  // before. With kernel (2, 3), frames stay at 3 + 1 − 2 + 1 = 3 and bins at 8 + 2 − 3 + 1 = 8.
  const Padding padding{1, 1, 1, 0};
  // Plain: C → 2C with kernel (2, 3). Separable: depthwise C → C, then 1×1 C → 2C.
  HeldConv plain(2 * c, c * 6, true, 1);
  // Six columns per channel is the depthwise kernel [4, 1, 2, 3] flattened.
  HeldConv depthwise(c, 6, true, 3);
  HeldConv pointwise(2 * c, c, true, 5);
  // HeldNorm sets var[0] to 0, so channel 0 is normalised by the epsilon alone.
  HeldNorm norm(2 * c, 7);
  const std::vector<float> x = uniform_values(batch * c * frames * bins, -2.0f, 2.0f, 9);
  const auto ref =
      run_torch({{"x", {{2, 4, 3, 8}, x}},
                 {"w", {{8, 4, 2, 3}, plain.weight}},
                 {"b", {{8}, plain.bias}},
                 {"dw", {{4, 1, 2, 3}, depthwise.weight}},
                 {"db", {{4}, depthwise.bias}},
                 {"pw", {{8, 4, 1, 1}, pointwise.weight}},
                 {"pb", {{8}, pointwise.bias}},
                 {"g", {{8}, norm.gamma}},
                 {"be", {{8}, norm.beta}},
                 {"m", {{8}, norm.mean}},
                 {"v", {{8}, norm.var}}},
                "import torch.nn.functional as F\n"
                "def shuffle(y, r, C):\n"
                "    N, _, T, Fb = y.shape\n"
                "    return y.reshape(N, r, C, T, Fb).permute(0, 2, 3, 4, 1).reshape(N, C, T, Fb * r)\n"
                "p = F.pad(x, (1, 1, 1, 0))\n"
                "y_plain = F.batch_norm(F.conv2d(p, w, b), m, v, g, be, training=False, eps=1e-5)\n"
                "y_plain = shuffle(F.relu(y_plain), 2, 4)\n"
                "y_sep = F.conv2d(F.conv2d(p, dw, db, groups=4), pw, pb)\n"
                "y_sep = shuffle(F.silu(F.batch_norm(y_sep, m, v, g, be, training=False, eps=1e-5)), 2, 4)\n"
                "p1 = F.pad(x[:, :, :1, :], (1, 1, 1, 0))\n"
                "y_frame = F.batch_norm(F.conv2d(p1, w, b), m, v, g, be, training=False, eps=1e-5)\n"
                "y_frame = shuffle(F.relu(y_frame), 2, 4)\n",
                {"y_plain", "y_sep", "y_frame"});

  const Conv2dParams plain_params = plain.params();
  const Conv2dParams depthwise_params = depthwise.params();
  const Conv2dParams pointwise_params = pointwise.params();
  const BatchNorm2dParams norm_params = norm.params();
  const BatchNorm2d bn(norm_params, 2 * c);
  const Conv2dNormActPixelShuffle plain_block(padding,
                                              Conv2d(plain_params, settings(c, 2 * c, {2, 3}, Conv2dGroupMode::Plain)),
                                              std::nullopt, bn, 2, c, Activation::ReLU);
  const Conv2dNormActPixelShuffle separable_block(
      padding, Conv2d(depthwise_params, settings(c, c, {2, 3}, Conv2dGroupMode::Depthwise)),
      Conv2d(pointwise_params, settings(c, 2 * c, {1, 1}, Conv2dGroupMode::Plain)), bn, 2, c, Activation::SiLU);
  // The first frame alone: one output frame, which the direct kernel computes with the
  // normalisation and ReLU in its store.
  struct Run {
    const Conv2dNormActPixelShuffle* block;
    std::string name;
    std::size_t frames;
  };
  const Run runs[] = {
      {&plain_block, "y_plain", frames}, {&separable_block, "y_sep", frames}, {&plain_block, "y_frame", 1}};
  // The y_frame run feeds only the first frame; with one padded frame above it, the convolution
  // yields one output frame, as p1 does in the script.
  for (const auto& [block, name, run_frames] : runs) {
    SCOPED_TRACE(name);
    Tensor input = arenas->stack().alloc({batch, c, run_frames, bins});
    // Copies the first run_frames frames of each batch-and-channel plane of x, whose planes lie
    // frames·bins apart.
    for (std::size_t n = 0; n < batch * c; ++n) {
      std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(n * frames * bins), run_frames * bins,
                  input.data() + n * run_frames * bins);
    }
    Tensor y = block->forward(*arenas, std::move(input));
    EXPECT_THAT(y.shape(), ElementsAreArray(std::vector<std::size_t>{batch, c, run_frames, 2 * bins}));
    // The input was moved in from the stack; the block must release it along with any scratch
    // space.
    EXPECT_EQ(arenas->stack().used(), 0u);
    const auto& want = ref.at(name).values;
    ASSERT_EQ(y.element_count(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
      ASSERT_TRUE(std::isfinite(y.data()[k]));
      // The tolerance is 2e-5 scaled by 1 + |want|, so it is absolute near zero and relative for
      // large values.
      ASSERT_NEAR(y.data()[k], want[k], 2e-5 * (1.0 + std::fabs(want[k]))) << k;
    }
    // Releasing the result must bring heap use back to zero, so the block holds no other heap
    // memory between runs.
    y.release();
    EXPECT_EQ(arenas->heap().used(), 0u);
  }

  // No general-heap allocation per step once the product kernel is warm.
  const auto step = [&] {
    separable_block.forward(*arenas, Tensor::borrow(const_cast<float*>(x.data()), x.size(), {batch, c, frames, bins}))
        .release();
  };
  // The first call warms the product kernel; only the second call is counted.
  step();
  const AllocationScope scope;
  step();
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST_F(PixelShuffleTest, Failures) {
  std::vector<float> w(4, 1.0f);
  Conv2dParams params;
  params.weight = Tensor::borrow(w.data(), 4, {2, 2});
  const Conv2d conv(params, settings(2, 2, {1, 1}, Conv2dGroupMode::Plain));
  std::vector<float> x(12, 1.0f);
  const auto input = [&] { return Tensor::borrow(x.data(), 12, {1, 2, 2, 3}); };
  // ReLU, SiLU and no activation succeed elsewhere in this file; each of these five must fail.
  for (const Activation a :
       {Activation::Sigmoid, Activation::GELU, Activation::Tanh, Activation::LeakyReLU, Activation::Linear}) {
    const Conv2dNormActPixelShuffle block(Padding{}, conv, std::nullopt, std::nullopt, 2, 1, a);
    EXPECT_THAT([&] { (void)block.forward(*arenas, input()); }, FailsWith("Unsupported activation"));
  }
  const Conv2dNormActPixelShuffle block(Padding{}, conv, std::nullopt, std::nullopt, 2, 1, Activation::SiLU);
  EXPECT_THAT(
      [&] {
        (void)block.forward(*arenas, Tensor::borrow(x.data(), 12, {2, 2, 3}));
      },
      FailsWith("Conv2dNormActPixelShuffle expects a 4D input"));
  // r = 3 with C = 1 needs 3 channels from the convolution, which produces 2.
  const Conv2dNormActPixelShuffle three(Padding{}, conv, std::nullopt, std::nullopt, 3, 1, std::nullopt);
  EXPECT_THAT([&] { (void)three.forward(*arenas, input()); }, FailsWith("pixel shuffle expects 3 channels, got 2"));
  // After all the failures, both arenas must be empty again.
  EXPECT_EQ(arenas->stack().used(), 0u);
  EXPECT_EQ(arenas->heap().used(), 0u);
}

}  // namespace
}  // namespace nuv
