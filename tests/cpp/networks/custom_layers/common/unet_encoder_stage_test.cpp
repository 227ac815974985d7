/*
 * Compares one UnetEncoderStage with PyTorch: two rounds of convolution, eval-mode batch norm and
 * LeakyReLU with slope 0.01. The stage takes one input channel to four, with kernel 3×5 and
 * padding 1×2. The test feeds a stack input, checks that the output keeps the 6×10 extent and
 * matches within a relative tolerance, and checks that both arenas end empty.
 */
#include "networks/custom_layers/common/unet_encoder_stage.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "networks/custom_layers/common/block_fixture.h"
#include "support/torch_reference.h"

namespace nuv {
namespace {

using ::testing::ElementsAreArray;
using nuv::testing::HeldConv;
using nuv::testing::HeldNorm;
using nuv::testing::run_torch;
using nuv::testing::uniform_values;

TEST(UnetEncoderStage, MatchesATorchDoubleConvolution) {
  NUV_REQUIRE_TORCH();
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 1 << 18, 1 << 18);
  // 1 → 4 channels, kernel [3, 5] with padding [1, 2]; the second convolution has no bias.
  HeldConv conv1(4, 1 * 15, true, 1);
  HeldConv conv2(4, 4 * 15, false, 3);
  HeldNorm norm1(4, 5), norm2(4, 9);
  const std::vector<float> x = uniform_values(1 * 1 * 6 * 10, -2.0f, 2.0f, 7);
  const auto ref = run_torch({{"x", {{1, 1, 6, 10}, x}},
                              {"w1", {{4, 1, 3, 5}, conv1.weight}},
                              {"b1", {{4}, conv1.bias}},
                              {"w2", {{4, 4, 3, 5}, conv2.weight}},
                              {"g1", {{4}, norm1.gamma}},
                              {"be1", {{4}, norm1.beta}},
                              {"m1", {{4}, norm1.mean}},
                              {"v1", {{4}, norm1.var}},
                              {"g2", {{4}, norm2.gamma}},
                              {"be2", {{4}, norm2.beta}},
                              {"m2", {{4}, norm2.mean}},
                              {"v2", {{4}, norm2.var}}},
                             "import torch.nn.functional as F\n"
                             "h = F.conv2d(x, w1, b1, padding=(1, 2))\n"
                             "h = F.leaky_relu(F.batch_norm(h, m1, v1, g1, be1, training=False, eps=1e-5), 0.01)\n"
                             "h = F.conv2d(h, w2, None, padding=(1, 2))\n"
                             "y = F.leaky_relu(F.batch_norm(h, m2, v2, g2, be2, training=False, eps=1e-5), 0.01)\n",
                             {"y"});
  // Records in forward order: first convolution, its norm, second convolution, its norm.
  const UnetEncoderStageParams params{conv1.params(), norm1.params(), conv2.params(), norm2.params()};
  const UnetEncoderStage stage = UnetEncoderStage::create(params, 1, 4, {3, 5}, {1, 2});
  // The input is placed on the arena stack and moved into forward, which must give that memory
  // back.
  Tensor input = arenas->stack().alloc({1, 1, 6, 10});
  std::copy(x.begin(), x.end(), input.data());
  Tensor y = stage.forward(*arenas, std::move(input));
  // Padding 1×2 keeps the extent: 6 + 2 − 3 + 1 = 6 and 10 + 4 − 5 + 1 = 10.
  EXPECT_THAT(y.shape(), ElementsAreArray({1u, 4u, 6u, 10u}));
  EXPECT_EQ(arenas->stack().used(), 0u);
  const auto& want = ref.at("y").values;
  ASSERT_EQ(y.element_count(), want.size());
  for (std::size_t k = 0; k < want.size(); ++k) {
    ASSERT_TRUE(std::isfinite(y.data()[k]));
    // The tolerance is looser than the single-block test's because the error of two convolutions
    // adds up.
    ASSERT_NEAR(y.data()[k], want[k], 5e-5 * (1.0 + std::fabs(want[k]))) << k;
  }
  y.release();
  EXPECT_EQ(arenas->heap().used(), 0u);
}

}  // namespace
}  // namespace nuv
