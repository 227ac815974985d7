/*
 * Compares LayerNorm with torch.nn.functional.layer_norm and with hand-worked rows, then checks
 * what it refuses. The PyTorch cases are gathered into one run: inputs, weights and biases are
 * named by case index, and one snippet computes every output. In those cases each forward consumes
 * a stack input, returns its result on the heap and must leave no stack slot, and releasing the
 * output returns heap use to zero. A strided input with a strided weight is checked against
 * PyTorch too, and refusals from create or forward must leave both arenas empty.
 */
#include "tensor_engine/layers/layer_norm.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "support/torch_reference.h"
#include "tensor_engine/element_loop.h"
#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/reference_comparison.h"

namespace nuv {
namespace {

using nuv::testing::expect_close;
using nuv::testing::Fails;
using nuv::testing::FailsWith;
using nuv::testing::logical_values;
using nuv::testing::normal_values;
using nuv::testing::run_torch;
using nuv::testing::strided_view;
using nuv::testing::TorchArray;

constexpr float kTolerance = 1e-6f;

std::string tuple(const std::vector<std::size_t>& extents) {
  // Python tuple text with a trailing comma, so {16} gives "(16,)", which Python reads as a
  // one-element tuple, and {3, 8} gives "(3,8,)".
  std::string text = "(";
  for (const std::size_t e : extents) text += std::to_string(e) + ",";
  return text + ")";
}

class LayerNormTest : public ::testing::Test {
 protected:
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 1 << 16, 1 << 16);
};

TEST_F(LayerNormTest, MatchesPyTorch) {
  NUV_REQUIRE_TORCH();
  struct Case {
    std::string name;
    std::vector<std::size_t> extents;
    std::vector<std::size_t> normalized;
    bool with_weight;
    bool with_bias;
    std::vector<float> values;
    float tolerance = kTolerance;
  };
  std::vector<float> with_nan = normal_values(3 * 8, 1.5f, 0.5f, 7);
  // Index 9 falls in row 1 of [3, 8] (elements 8 to 15), so rows 0 and 2 must still match.
  with_nan[9] = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Case> cases = {
      {"scale and shift", {2, 3, 8}, {8}, true, true, normal_values(48, 2.0f, 0.3f, 1)},
      {"no scale, no shift", {2, 3, 8}, {8}, false, false, normal_values(48, 2.0f, -1.0f, 2)},
      {"scale only", {5, 16}, {16}, true, false, normal_values(80, 0.5f, 0.5f, 3)},
      // Rows whose mean is six times their spread lose digits to cancellation in any
      // single-precision algorithm: against a double-precision result PyTorch is off
      // by up to 2.3e-6 and the two-pass sums here by up to 4.2e-6.
      {"offset six times the spread", {5, 16}, {16}, true, true, normal_values(80, 0.5f, 3.0f, 3), 1e-5f},
      {"shift only, rank 1", {16}, {16}, false, true, normal_values(16, 4.0f, 0.0f, 4)},
      {"two trailing extents", {2, 3, 8}, {3, 8}, true, true, normal_values(48, 1.0f, 0.0f, 5)},
      {"rank 4", {2, 2, 3, 5}, {5}, true, true, normal_values(60, 1.0f, 0.0f, 6)},
      {"NaN poisons its own row only", {3, 8}, {8}, true, true, with_nan},
      {"large magnitudes", {4, 32}, {32}, true, true, normal_values(128, 1000.0f, 0.0f, 8)},
  };
  std::map<std::string, TorchArray> inputs;
  std::string snippet;
  std::vector<std::string> outputs;
  std::vector<std::vector<float>> weights;
  std::vector<std::vector<float>> biases;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const std::string n = std::to_string(i);
    // Product of the normalised extents, e.g. 24 for {3, 8}.
    const std::size_t m = nuv::element_count(c.normalized);
    // A weight and a bias are drawn for every case, used or not, so index i lines up with the
    // case, and the vectors keep them alive for the borrows below.
    weights.push_back(normal_values(m, 0.5f, 1.0f, 100 + static_cast<unsigned>(i)));
    biases.push_back(normal_values(m, 0.5f, 0.0f, 200 + static_cast<unsigned>(i)));
    const std::vector<std::int64_t> shape(c.extents.begin(), c.extents.end());
    const std::vector<std::int64_t> normalized(c.normalized.begin(), c.normalized.end());
    inputs["x" + n] = {shape, c.values};
    inputs["w" + n] = {normalized, weights.back()};
    inputs["b" + n] = {normalized, biases.back()};
    // Absent parameters become None, and eps is 1e-5, the same value create gets below.
    snippet += "y" + n + " = torch.nn.functional.layer_norm(x" + n + ", " + tuple(c.normalized) + ", " +
               (c.with_weight ? "w" + n : "None") + ", " + (c.with_bias ? "b" + n : "None") + ", 1e-5)\n";
    outputs.push_back("y" + n);
  }
  const auto reference = run_torch(inputs, snippet, outputs);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    LayerNormParams params;
    if (c.with_weight) params.weight = Tensor::borrow(weights[i].data(), weights[i].size(), c.normalized);
    if (c.with_bias) params.bias = Tensor::borrow(biases[i].data(), biases[i].size(), c.normalized);
    const LayerNorm layer = LayerNorm::create(c.normalized, params, 1e-5f);
    // The input comes from the stack arena, as a network's would, and is consumed.
    Tensor input = arenas->stack().alloc(c.extents);
    std::copy(c.values.begin(), c.values.end(), input.data());
    Tensor output = layer.forward(*arenas, std::move(input));
    EXPECT_EQ(output.storage_kind(), TensorStorageKind::Heap);
    EXPECT_THAT(output.shape(), ::testing::ElementsAreArray(c.extents));
    // The consumed stack input has been freed.
    EXPECT_EQ(arenas->stack().slot_count(), 0u);
    expect_close(logical_values(output), reference.at("y" + std::to_string(i)).values, c.tolerance);
    output.release();
    // The output was the only heap allocation.
    EXPECT_EQ(arenas->heap().used(), 0u);
  }
}

TEST_F(LayerNormTest, StridedInputAndParametersMatchPyTorchAndLeaveNoStackSlot) {
  NUV_REQUIRE_TORCH();
  // x: the [2, 6, 4] view x[b, t, d] = buffer[b, d, t] of a [2, 4, 6] buffer.
  std::vector<float> buffer = normal_values(48, 2.0f, 1.0f, 11);
  // x[b, t, d] reads buffer[24b + t + 6d]: x[1, 2, 3] is buffer[44], element [1, 3, 2] of the [2,
  // 4, 6] buffer.
  const Tensor x = strided_view(buffer, {2, 6, 4}, {24, 1, 6});
  // The weight every other element of a buffer, the bias a plain vector.
  std::vector<float> spread = normal_values(8, 0.3f, 1.0f, 12);
  // Stride 2 picks elements 0, 2, 4 and 6.
  const Tensor weight = strided_view(spread, {4}, {2});
  std::vector<float> bias = normal_values(4, 0.3f, 0.0f, 13);
  LayerNormParams params{weight.view(), Tensor::borrow(bias.data(), 4, {4})};
  const LayerNorm layer = LayerNorm::create(std::vector<std::size_t>{4}, params, 1e-5f);

  const std::size_t stack_before = arenas->stack().used();
  // The input is a borrowed strided view, so the stack use must be unchanged afterwards.
  Tensor output = layer.forward(*arenas, x.view());
  EXPECT_EQ(arenas->stack().used(), stack_before);
  EXPECT_EQ(arenas->stack().slot_count(), 0u);

  const auto reference =
      run_torch({{"x", {{2, 4, 6}, buffer}}, {"w", {{4}, logical_values(weight)}}, {"b", {{4}, bias}}},
                "y = torch.nn.functional.layer_norm(x.transpose(1, 2), (4,), w, b, 1e-5)", {"y"});
  EXPECT_EQ(reference.at("y").shape, (std::vector<std::int64_t>{2, 6, 4}));
  expect_close(logical_values(output), reference.at("y").values, kTolerance);
}

TEST_F(LayerNormTest, RowsFromTheDefinition) {
  std::vector<float> values{1, 2, 3, 4, 7, 7, 7, 7};
  std::vector<float> shift{0.5f, -1.0f, 2.0f, 0.0f};
  LayerNormParams bare;
  LayerNormParams shifted;
  shifted.bias = Tensor::borrow(shift.data(), 4, {4});
  for (const LayerNormParams* params : {&bare, &shifted}) {
    const LayerNorm layer = LayerNorm::create(std::vector<std::size_t>{4}, *params, 1e-5f);
    Tensor output = layer.forward(*arenas, Tensor::borrow(values.data(), 8, {2, 4}));
    // 1.25 is the biased variance of 1, 2, 3, 4; the expected value is built in float from (x −
    // mean)·inv + b and compared exactly.
    const float inv = 1.0f / std::sqrt(1.25f + 1e-5f);
    for (std::size_t j = 0; j < 4; ++j) {
      const float b = params->bias ? shift[j] : 0.0f;
      // mean 2.5, biased variance 1.25.
      EXPECT_EQ(output.data()[j], (static_cast<float>(j + 1) - 2.5f) * inv + b);
      // A constant row normalises to zeros, plus the shift.
      EXPECT_EQ(output.data()[4 + j], 0.0f + b);
    }
  }
}

TEST_F(LayerNormTest, RefusedConfigurationsAndInputs) {
  std::vector<float> values(24, 1.0f);
  std::vector<float> three(3, 1.0f);
  const auto input = [&](std::initializer_list<std::size_t> extents) {
    return Tensor::borrow(values.data(), 24, extents);
  };
  LayerNormParams none;
  // create accepts a zero normalised extent, but forward refuses it.
  LayerNorm zero = LayerNorm::create(std::vector<std::size_t>{0}, none, 1e-5f);
  EXPECT_THAT([&] { (void)zero.forward(*arenas, input({4, 0})); }, FailsWith("chunk size must be non-zero"));
  // Five normalised axes are refused by create itself.
  EXPECT_THAT([&] { (void)LayerNorm::create(std::vector<std::size_t>{1, 1, 1, 1, 4}, none, 1e-5f); }, Fails());

  const LayerNorm over4 = LayerNorm::create(std::vector<std::size_t>{4}, none, 1e-5f);
  EXPECT_THAT([&] { (void)over4.forward(*arenas, input({4, 6})); }, Fails());  // trailing 6, not 4
  EXPECT_THAT([&] { (void)over4.forward(*arenas, input({24})); }, Fails());    // would split rows
  const LayerNorm over2x4 = LayerNorm::create(std::vector<std::size_t>{2, 4}, none, 1e-5f);
  EXPECT_THAT([&] { (void)over2x4.forward(*arenas, input({8})); }, Fails());  // fewer axes
  // The trailing extents are 4, 2, not 2, 4.
  EXPECT_THAT([&] { (void)over2x4.forward(*arenas, input({3, 4, 2})); }, Fails());

  LayerNorm inconsistent = over4;
  // forward checks the fields again after create: here a length of 8 against trailing extent 4.
  inconsistent.normalized_len = 8;
  EXPECT_THAT([&] { (void)inconsistent.forward(*arenas, input({6, 4})); }, Fails());
  LayerNorm too_many = over4;
  // A rank of 5 is refused in the same way.
  too_many.normalized_rank = 5;
  EXPECT_THAT([&] { (void)too_many.forward(*arenas, input({6, 4})); }, Fails());

  LayerNormParams short_weight;
  short_weight.weight = Tensor::borrow(three.data(), 3, {3});
  // create accepts a three-element weight, and forward refuses it against rows of four.
  const LayerNorm bad_weight = LayerNorm::create(std::vector<std::size_t>{4}, short_weight, 1e-5f);
  EXPECT_THAT([&] { (void)bad_weight.forward(*arenas, input({6, 4})); }, Fails());
  LayerNormParams short_bias;
  short_bias.bias = Tensor::borrow(three.data(), 3, {3});
  const LayerNorm bad_bias = LayerNorm::create(std::vector<std::size_t>{4}, short_bias, 1e-5f);
  EXPECT_THAT([&] { (void)bad_bias.forward(*arenas, input({6, 4})); }, Fails());

  // A refused input is still consumed, and nothing is left in either arena.
  Tensor consumed = arenas->stack().alloc({6, 5});
  // Trailing extent 5 is refused, yet the stack input is still freed.
  EXPECT_THAT([&] { (void)over4.forward(*arenas, std::move(consumed)); }, Fails());
  EXPECT_EQ(arenas->stack().slot_count(), 0u);
  EXPECT_EQ(arenas->heap().used(), 0u);
}

}  // namespace
}  // namespace nuv
