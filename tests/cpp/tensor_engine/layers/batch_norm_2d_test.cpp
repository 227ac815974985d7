/*
 * Tests an eval-mode 2-D batch norm against PyTorch, bit for bit against its own rounding order
 * both out of place and in place, and for empty inputs, refusals and per-step heap allocations.
 * NormFixture2d draws four per-channel vectors, zeroes the first variance, and borrows them into
 * BatchNorm2dParams through bind(). Forward consumes a Stack input and returns a Heap tensor,
 * while forward_in_place overwrites the tensor it is given.
 */
#include "tensor_engine/layers/batch_norm_2d.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "support/allocation_counter.h"
#include "support/torch_reference.h"
#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/test_values.h"

namespace nuv {
namespace {

using ::testing::ElementsAreArray;
using nuv::testing::AllocationScope;
using nuv::testing::Fails;
using nuv::testing::run_torch;
using nuv::testing::uniform_values;

// Four per-channel vectors as the model file holds them.
struct NormFixture2d {
  std::vector<float> gamma, beta, mean, var;
  BatchNorm2dParams params;
  explicit NormFixture2d(std::size_t c)
      : gamma(uniform_values(c, 0.5f, 1.5f, 1)),
        beta(uniform_values(c, -1.0f, 1.0f, 2)),
        mean(uniform_values(c, -1.0f, 1.0f, 3)),
        var(uniform_values(c, 0.1f, 2.0f, 4)) {
    var[0] = 0.0f;  // scale 1/sqrt(eps)
    bind();
  }
  // bind takes each vector's current data pointer and size, so it must run again after any vector
  // is resized or replaced.
  void bind() {
    params.weight = Tensor::borrow(gamma.data(), gamma.size(), {gamma.size()});
    params.bias = Tensor::borrow(beta.data(), beta.size(), {beta.size()});
    params.running_mean = Tensor::borrow(mean.data(), mean.size(), {mean.size()});
    params.running_var = Tensor::borrow(var.data(), var.size(), {var.size()});
  }
};

class BatchNorm2dTest : public ::testing::Test {
 protected:
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 1 << 16, 1 << 16);
};

// Channel 0's zero variance gives a scale of 1/sqrt(1e-5) ≈ 316, the largest multiplier the
// tolerance must absorb.
TEST_F(BatchNorm2dTest, MatchesTorchInEvalModeIncludingZeroVariance) {
  NUV_REQUIRE_TORCH();
  const NormFixture2d f(5);
  const std::vector<float> x = uniform_values(2 * 5 * 3 * 4, -2.0f, 2.0f, 9);
  const auto ref = run_torch({{"x", {{2, 5, 3, 4}, x}},
                              {"g", {{5}, f.gamma}},
                              {"b", {{5}, f.beta}},
                              {"m", {{5}, f.mean}},
                              {"v", {{5}, f.var}}},
                             "bn = torch.nn.BatchNorm2d(5, eps=1e-5).eval()\n"
                             "with torch.no_grad():\n"
                             "    bn.weight.copy_(g); bn.bias.copy_(b)\n"
                             "    bn.running_mean.copy_(m); bn.running_var.copy_(v)\n"
                             "    y = bn(x)\n",
                             {"y"});
  const BatchNorm2d norm(f.params, 5);
  // The input is allocated on the Stack and filled there, so forward consumes it and
  // stack().used() returns to zero.
  Tensor input = arenas->stack().alloc({2, 5, 3, 4});
  std::copy(x.begin(), x.end(), input.data());
  Tensor y = norm.forward(*arenas, std::move(input));
  EXPECT_EQ(y.storage_kind(), TensorStorageKind::Heap);
  EXPECT_THAT(y.shape(), ElementsAreArray({2u, 5u, 3u, 4u}));
  EXPECT_EQ(arenas->stack().used(), 0u);
  const auto& want = ref.at("y").values;
  for (std::size_t i = 0; i < want.size(); ++i) {
    ASSERT_TRUE(std::isfinite(y.data()[i]));
    // The tolerance is 2e-6 relative plus the same absolute margin.
    EXPECT_NEAR(y.data()[i], want[i], 2e-6f * (1.0f + std::fabs(want[i]))) << i;
  }
}

// The rounding order of the layer: scale = (1 / sqrt(σ² + eps)) · γ, shift = β − μ·scale,
// y = x·scale + shift; in place gives the same bits.
TEST_F(BatchNorm2dTest, EqualsItsFormulaBitForBitAlsoInPlace) {
  NormFixture2d f(3);
  // Vectors read through their own stride: every second element of a longer buffer.
  std::vector<float> strided_mean(6);
  for (std::size_t c = 0; c < 3; ++c) strided_mean[2 * c] = f.mean[c];
  // The 5 elements cover indices 0 to 4, and stride 2 on the last axis reads indices 0, 2 and 4,
  // which are the three means.
  f.params.running_mean = Tensor::borrow_strided(strided_mean.data(), 5, 1, Dims4{1, 1, 1, 3}, Strides4{0, 0, 0, 2});
  std::vector<float> x = uniform_values(3 * 7, -3.0f, 3.0f, 5);
  std::vector<float> want(x.size());
  for (std::size_t c = 0; c < 3; ++c) {
    // want repeats the layer's float steps in order: root, then its reciprocal times γ, then β −
    // μ·scale, then x·scale + shift. Any other order can round differently and break the memcmp.
    const float root = std::sqrt(f.var[c] + 1e-5f);
    const float scale = (1.0f / root) * f.gamma[c];
    const float shift = f.beta[c] - f.mean[c] * scale;
    for (std::size_t i = 0; i < 7; ++i) {
      const float product = x[c * 7 + i] * scale;
      want[c * 7 + i] = product + shift;
    }
  }
  const BatchNorm2d norm(f.params, 3);
  // Out of place the input is [1, 3, 1, 7], while in place it is [1, 3, 7, 1]. Both have seven
  // elements per channel, so H and W may be swapped without changing the result.
  Tensor y = norm.forward(*arenas, Tensor::borrow(x.data(), x.size(), {1, 3, 1, 7}));
  EXPECT_EQ(0, std::memcmp(y.data(), want.data(), want.size() * sizeof(float)));
  Tensor in_place = Tensor::borrow(x.data(), x.size(), {1, 3, 7, 1});
  // The result is written over x itself, which is why x is compared afterwards.
  norm.forward_in_place(in_place);
  EXPECT_EQ(0, std::memcmp(x.data(), want.data(), want.size() * sizeof(float)));
}

// With γ = 1, β = 0, μ = 0 and σ² = 1, the output is x/sqrt(1 + 1e-5), so 2 comes out just below
// 2. eps is never dropped from the formula.
TEST_F(BatchNorm2dTest, IdentityStatisticsStillScaleByEps) {
  std::vector<float> ones(2, 1.0f), zeros(2, 0.0f);
  BatchNorm2dParams p{Tensor::borrow(ones.data(), 2, {2}), Tensor::borrow(zeros.data(), 2, {2}),
                      Tensor::borrow(zeros.data(), 2, {2}), Tensor::borrow(ones.data(), 2, {2})};
  std::vector<float> x = {2.0f, 4.0f};
  Tensor y = BatchNorm2d(p, 2).forward(*arenas, Tensor::borrow(x.data(), 2, {1, 2, 1, 1}));
  EXPECT_EQ(y.data()[0], 2.0f * (1.0f / std::sqrt(1.0f + 1e-5f)));
  EXPECT_NE(y.data()[0], 2.0f);
}

TEST_F(BatchNorm2dTest, EmptyInputsAndFailures) {
  const NormFixture2d f(3);
  const BatchNorm2d norm(f.params, 3);
  std::vector<float> x(64, 1.0f);
  // N = 0 or C = 0: empty, no parameter read (a 5-channel layer over 3 vectors is fine).
  NormFixture2d short_vectors(3);
  const BatchNorm2d wide(short_vectors.params, 5);
  // wide has five channels but only three-element vectors. With N = 0 no vector is read, so
  // nothing fails.
  EXPECT_EQ(wide.forward(*arenas, Tensor::borrow(x.data(), 0, {0, 5, 2, 2})).element_count(), 0u);
  EXPECT_EQ(norm.forward(*arenas, Tensor::borrow(x.data(), 0, {2, 0, 2, 2})).element_count(), 0u);
  // H·W = 0 still needs C elements in every vector.
  EXPECT_EQ(norm.forward(*arenas, Tensor::borrow(x.data(), 0, {1, 3, 0, 2})).element_count(), 0u);
  EXPECT_THAT([&] { (void)wide.forward(*arenas, Tensor::borrow(x.data(), 0, {1, 5, 0, 2})); }, Fails());
  // A vector of C − 1 elements fails when the last channel is reached.
  EXPECT_THAT([&] { (void)norm.forward(*arenas, Tensor::borrow(x.data(), 64, {1, 4, 2, 2})); }, Fails());
  // Rank 3 is refused; so is a strided input, before anything is allocated.
  const std::size_t heap_before = arenas->heap().used();
  EXPECT_THAT([&] { (void)norm.forward(*arenas, Tensor::borrow(x.data(), 64, {3, 2, 2})); }, Fails());
  EXPECT_THAT(
      [&] {
        (void)norm.forward(*arenas, Tensor::borrow_strided(x.data(), 64, 4, Dims4{1, 3, 2, 2}, Strides4{0, 8, 2, 1}));
      },
      nuv::testing::FailsWith("BatchNorm2D input must be contiguous"));
  EXPECT_EQ(arenas->heap().used(), heap_before);
}

// The first step runs outside the scope so one-time setup is not counted. The measured second step
// must then make zero allocations.
TEST_F(BatchNorm2dTest, NoHeapAllocationPerStep) {
  const NormFixture2d f(64);
  const BatchNorm2d norm(f.params, 64);
  std::vector<float> x = uniform_values(64 * 96, -1.0f, 1.0f, 3);
  // Each step releases its Heap result so repeated steps reuse the same space.
  const auto step = [&] { norm.forward(*arenas, Tensor::borrow(x.data(), x.size(), {1, 64, 1, 96})).release(); };
  step();
  const AllocationScope scope;
  step();
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace nuv
