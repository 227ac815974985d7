/*
 * Tests an eval-mode 1-D batch norm against PyTorch's nn.BatchNorm1d and checks which inputs it
 * refuses. NormFixture1d draws four per-channel vectors and borrows them as the layer's weight,
 * bias, running mean and running variance. Inputs copied to the arena Stack are consumed by
 * forward, which returns a Heap result of the input's shape. Both [N, C] and [N, C, L] inputs
 * normalise per channel.
 */
#include "tensor_engine/layers/batch_norm_1d.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "support/torch_reference.h"
#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/test_values.h"

namespace nuv {
namespace {

using ::testing::ElementsAreArray;
using nuv::testing::run_torch;
using nuv::testing::uniform_values;

// params borrows from the four vectors, so the fixture must stay alive while any layer built from
// it runs. Each vector has a fixed seed and range, and the variances lie in [0.1, 2.0].
struct NormFixture1d {
  std::vector<float> gamma, beta, mean, var;
  BatchNorm1dParams params;
  explicit NormFixture1d(std::size_t c)
      : gamma(uniform_values(c, 0.5f, 1.5f, 1)),
        beta(uniform_values(c, -1.0f, 1.0f, 2)),
        mean(uniform_values(c, -1.0f, 1.0f, 3)),
        var(uniform_values(c, 0.1f, 2.0f, 4)) {
    params.weight = Tensor::borrow(gamma.data(), c, {c});
    params.bias = Tensor::borrow(beta.data(), c, {c});
    params.running_mean = Tensor::borrow(mean.data(), c, {c});
    params.running_var = Tensor::borrow(var.data(), c, {c});
  }
};

class BatchNorm1dTest : public ::testing::Test {
 protected:
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 1 << 16, 1 << 16);
};

// [N, C] normalises along the last axis, [N, C, L] along the middle one, as
// nn.BatchNorm1d does in eval mode (also with the eps 1e-3 of the sequence networks).
TEST_F(BatchNorm1dTest, MatchesTorchInEvalModeForFeaturesAndSequences) {
  NUV_REQUIRE_TORCH();
  const NormFixture1d f(5);
  struct Case {
    std::vector<std::size_t> shape;
    float eps;
    std::string eps_text;
  };
  // eps_text writes the same eps into the Python source, so both sides use one constant. The third
  // case checks the looser 1e-3.
  const std::vector<Case> cases = {{{3, 5}, 1e-5f, "1e-5"}, {{2, 5, 7}, 1e-5f, "1e-5"}, {{1, 5, 4}, 1e-3f, "1e-3"}};
  // The four parameter arrays are shared by every case, and each case adds its own x<i>.
  std::map<std::string, nuv::testing::TorchArray> inputs = {
      {"g", {{5}, f.gamma}}, {"b", {{5}, f.beta}}, {"m", {{5}, f.mean}}, {"v", {{5}, f.var}}};
  std::string snippet;
  std::vector<std::string> outputs;
  std::vector<std::vector<float>> xs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    std::size_t n = 1;
    for (const std::size_t e : cases[i].shape) n *= e;
    xs.push_back(uniform_values(n, -2.0f, 2.0f, static_cast<unsigned>(9 + i)));
    const std::string id = std::to_string(i);
    inputs["x" + id] = {std::vector<std::int64_t>(cases[i].shape.begin(), cases[i].shape.end()), xs.back()};
    // Each case appends a fresh module with that case's eps, loads the four vectors under no_grad
    // and stores y<i>. The whole snippet goes to run_torch in one call.
    snippet += "bn = torch.nn.BatchNorm1d(5, eps=" + cases[i].eps_text + ").eval()\n" +
               "with torch.no_grad():\n"
               "    bn.weight.copy_(g); bn.bias.copy_(b); bn.running_mean.copy_(m); bn.running_var.copy_(v)\n"
               "    y" +
               id + " = bn(x" + id + ")\n";
    outputs.push_back("y" + id);
  }
  const auto ref = run_torch(inputs, snippet, outputs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    const BatchNorm1d norm(f.params, 5, cases[i].eps);
    // The Stack copy is consumed by forward, so stack().used() must return to zero.
    Tensor y = norm.forward(*arenas, nuv::testing::stack_copy(arenas->stack(), cases[i].shape, xs[i]));
    EXPECT_EQ(y.storage_kind(), TensorStorageKind::Heap);
    EXPECT_THAT(y.shape(), ElementsAreArray(cases[i].shape));
    EXPECT_EQ(arenas->stack().used(), 0u);
    const auto& want = ref.at("y" + std::to_string(i)).values;
    ASSERT_EQ(y.element_count(), want.size());
    for (std::size_t k = 0; k < want.size(); ++k) {
      ASSERT_TRUE(std::isfinite(y.data()[k]));
      // The tolerance is relative plus absolute: for want = 3.0 it allows 2e-6 · 4 = 8e-6.
      EXPECT_NEAR(y.data()[k], want[k], 2e-6f * (1.0f + std::fabs(want[k]))) << k;
    }
    y.release();
  }
}

// Rank 1 ([24]) and rank 4 both fail with the same message. A Heap high-water mark of zero then
// shows neither failure allocated a result first.
TEST_F(BatchNorm1dTest, RanksOtherThanTwoOrThreeAndShortVectorsFail) {
  const NormFixture1d f(4);
  std::vector<float> x(2 * 4 * 3, 1.0f);
  const BatchNorm1d norm(f.params, 4);
  for (const std::vector<std::size_t>& shape : {std::vector<std::size_t>{24}, std::vector<std::size_t>{1, 2, 4, 3}}) {
    // The shape is a named vector, so it is passed as a span rather than a braced list.
    Tensor in = Tensor::borrow(x.data(), x.size(), std::span<const std::size_t>(shape));
    EXPECT_THAT([&] { (void)norm.forward(*arenas, std::move(in)); },
                nuv::testing::FailsWith("internal error: entered unreachable code: input rank is checked above"));
  }
  EXPECT_EQ(arenas->heap().high_water_mark(), 0u);
  // Five channels against four-element vectors.
  std::vector<float> five(2 * 5, 1.0f);
  // A [2, 5] input makes the layer reach a fifth channel in four-element vectors, which must fail.
  EXPECT_THAT(
      [&] {
        (void)norm.forward(*arenas, Tensor::borrow(five.data(), five.size(), {2, 5}));
      },
      nuv::testing::Fails());
}

}  // namespace
}  // namespace nuv
