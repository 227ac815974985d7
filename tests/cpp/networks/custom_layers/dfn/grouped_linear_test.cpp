/*
 * Checks GroupedLinear against a PyTorch reference and its failure modes. Groups generates
 * per-group weights and biases from seeds, lends them to a GroupedLinearParams record, and writes
 * the matching block-diagonal torch expression. The first test runs every case through the layer
 * and gathers all expressions into one snippet, evaluated by a single run_torch call. It then
 * compares each case's output with the reference. The other tests check that strided rank-2 input
 * is read in place and that bad configurations, records and input shapes fail with their messages.
 */
#include "networks/custom_layers/dfn/grouped_linear.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/torch_reference.h"
#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/test_values.h"

namespace nuv {
namespace {

using ::testing::ElementsAreArray;
using nuv::testing::contents;
using nuv::testing::Fails;
using nuv::testing::FailsWith;
using nuv::testing::FailsWithSubstr;

// Weights, biases and inputs in this file come from here, varying only by length and seed.
std::vector<float> values(std::size_t n, std::uint32_t seed) { return nuv::testing::grid_values(n, seed, 2048.0f); }

// G group weights [input / G, output / G] (right operands, as the file stores them) and
// optional biases, borrowed by a GroupedLinearParams record.
struct Groups {
  // Per-group sizes come from integer division by the group count, so remainder columns belong to
  // no group.
  std::size_t group_input, group_output;
  std::vector<std::vector<float>> weights, biases;
  GroupedLinearParams params;

  // The tensors in params borrow this object's vectors, so the returned Groups must outlive any
  // layer built from its params. Holding it by unique_ptr keeps the record and the vectors at one
  // address when the pointer is moved into a container.
  static std::unique_ptr<Groups> make(const GroupedLinearConfig& c, bool bias, std::uint32_t seed) {
    auto g = std::make_unique<Groups>();
    // Example {9, 7, 2}: group_input is 9 / 2 = 4 and group_output is 7 / 2 = 3, so the last input
    // column and the last output column are dropped.
    g->group_input = c.input_size / c.groups;
    g->group_output = c.output_size / c.groups;
    g->params.groups = c.groups;
    // At most kGroupedLinearSlots groups get weights, so a group count above the slot count leaves
    // the record short of layers. Weight k takes seed + 2k and bias k takes seed + 2k + 1, so
    // within one record no two vectors share a seed.
    for (std::size_t k = 0; k < c.groups && k < kGroupedLinearSlots; ++k) {
      g->weights.push_back(values(g->group_input * g->group_output, seed + 2 * static_cast<std::uint32_t>(k)));
      // Biases are generated even without bias, since torch_expression registers them either way.
      g->biases.push_back(values(g->group_output, seed + 2 * static_cast<std::uint32_t>(k) + 1));
    }
    for (std::size_t k = 0; k < g->weights.size(); ++k) {
      LinearParams p;
      p.weight = Tensor::borrow(g->weights[k].data(), g->weights[k].size(), {g->group_input, g->group_output});
      // Without bias the layer's bias stays empty.
      if (bias) p.bias = Tensor::borrow(g->biases[k].data(), g->group_output, {g->group_output});
      g->params.layers[k] = std::move(p);
    }
    return g;
  }

  // The equivalent PyTorch expression over `x` (the used input columns only).
  std::string torch_expression(const std::string& id, std::map<std::string, nuv::testing::TorchArray>& inputs,
                               bool bias) const {
    // Each weight and bias is registered as <id>_w<k> and <id>_b<k>, names unique to the case, so
    // all cases can share one inputs map.
    std::string blocks, bias_terms;
    for (std::size_t k = 0; k < weights.size(); ++k) {
      const std::string w = id + "_w" + std::to_string(k), b = id + "_b" + std::to_string(k);
      inputs[w] = {{static_cast<std::int64_t>(group_input), static_cast<std::int64_t>(group_output)}, weights[k]};
      inputs[b] = {{static_cast<std::int64_t>(group_output)}, biases[k]};
      blocks += (k ? ", " : "") + w;
      bias_terms += (k ? ", " : "") + b;
    }
    // Only the first G * group_input columns are multiplied. For case c1, {9, 7, 2}, this yields
    // c1[..., :8] @ torch.block_diag(c1_w0, c1_w1) + torch.cat([c1_b0, c1_b1]), which is 6 columns
    // wide.
    const std::string used = std::to_string(weights.size() * group_input);
    return id + "[..., :" + used + "] @ torch.block_diag(" + blocks + ")" +
           (bias ? " + torch.cat([" + bias_terms + "])" : "");
  }
};

class GroupedLinearTest : public ::testing::Test {
 protected:
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 1 << 14, 1 << 16);
};

// The grouped layer equals one linear layer with a block-diagonal weight; remainders of
// the divisions by G drop trailing input columns and output columns.
TEST_F(GroupedLinearTest, EqualsABlockDiagonalLinearLayer) {
  NUV_REQUIRE_TORCH();
  const struct {
    GroupedLinearConfig config;
    bool bias;
    std::vector<std::size_t> shape;
  } cases[] = {
      {{8, 6, 2}, true, {3, 8}},      {{9, 7, 2}, true, {4, 9}},       {{5, 3, 1}, false, {2, 5}},
      {{16, 8, 4}, true, {2, 3, 16}}, {{16, 16, 8}, true, {1, 1, 16}}, {{12, 12, 3}, false, {5, 12}},
  };
  std::map<std::string, nuv::testing::TorchArray> inputs;
  std::string snippet;
  std::vector<std::string> names;
  std::vector<std::vector<float>> ours;
  std::vector<std::unique_ptr<Groups>> groups;
  // Every case adds its input, weights and expression to the shared inputs and snippet. Its own
  // output is copied out now and compared after the single torch run.
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const auto& k = cases[c];
    const std::string id = "c" + std::to_string(c);
    groups.push_back(Groups::make(k.config, k.bias, 40 + 10 * static_cast<std::uint32_t>(c)));
    std::size_t n = 1;
    for (const std::size_t e : k.shape) n *= e;
    std::vector<float> x = values(n, 7 + static_cast<std::uint32_t>(c));
    // The input is registered under the bare case id, which torch_expression slices.
    inputs[id] = {std::vector<std::int64_t>(k.shape.begin(), k.shape.end()), x};
    snippet += id + "_y = " + groups.back()->torch_expression(id, inputs, k.bias) + "\n";
    names.push_back(id + "_y");

    const GroupedLinear layer(k.config, groups.back()->params);
    // The input lives in the stack arena and is moved into forward, which must free it; the check
    // below confirms that no stack slot remains.
    Tensor input = arenas->stack().alloc(k.shape);
    std::memcpy(input.data(), x.data(), n * sizeof(float));
    Tensor y = layer.forward(*arenas, std::move(input));
    EXPECT_EQ(arenas->stack().slot_count(), 0u) << "the input is consumed";
    std::vector<std::size_t> want_shape = k.shape;
    // The output width counts only whole groups: for {9, 7, 2} it is 2 * 3 = 6, not 7.
    want_shape.back() = k.config.groups * (k.config.output_size / k.config.groups);
    EXPECT_THAT(y.shape(), ElementsAreArray(want_shape));
    // The values are copied out before the result is released.
    ours.push_back(contents(y));
    y.release();
  }
  const auto reference = nuv::testing::run_torch(inputs, snippet, names);
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    const auto& want = reference.at(names[c]);
    ASSERT_EQ(ours[c].size(), want.values.size());
    for (std::size_t i = 0; i < ours[c].size(); ++i) {
      // A non-finite value stops the case here rather than passing unnoticed through the tolerance
      // check.
      ASSERT_TRUE(std::isfinite(ours[c][i]));
      EXPECT_NEAR(ours[c][i], want.values[i], 1e-5f) << i;
    }
  }
}

// A rank-2 input with strides is read through them: the result of a contiguous copy.
TEST_F(GroupedLinearTest, StridedRankTwoInputEqualsItsContiguousCopy) {
  const GroupedLinearConfig config{12, 9, 3};
  const auto g = Groups::make(config, true, 5);
  const GroupedLinear layer(config, g->params);
  const std::size_t rows = 4;
  const std::vector<float> x = values(rows * 12, 3);
  // The same matrix is stored column by column, with element (r, i) at i * rows + r, which strides
  // 1 and rows = 4 over the last two dimensions describe.
  std::vector<float> column_major(x.size());
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t i = 0; i < 12; ++i) column_major[i * rows + r] = x[r * 12 + i];
  }
  const std::vector<float> a =
      contents(layer.forward(*arenas, Tensor::borrow(const_cast<float*>(x.data()), x.size(), {rows, 12})));
  const std::vector<float> b = contents(layer.forward(
      *arenas, Tensor::borrow_strided(column_major.data(), x.size(), 2, Dims4{1, 1, rows, 12}, Strides4{0, 0, 1, 4})));
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-6f) << i;
  // Neither call touched the stack arena, so the strided input was read through its strides rather
  // than copied.
  EXPECT_EQ(arenas->stack().high_water_mark(), 0u) << "no copy of the input";
}

TEST_F(GroupedLinearTest, Failures) {
  auto two = Groups::make({8, 6, 2}, true, 1);
  const auto nine = Groups::make({18, 18, 8}, true, 1);
  // A group count of zero fails at the division by the group count.
  EXPECT_THAT([&] { GroupedLinear({8, 6, 0}, two->params); }, FailsWith("attempt to divide by zero"));
  // nine holds 8 group layers, so a config of 9 groups reads past its record.
  EXPECT_THAT([&] { GroupedLinear({18, 18, 9}, nine->params); }, FailsWithSubstr("index out of bounds"));
  // two holds layers for 2 groups only, while 3 groups need a third.
  EXPECT_THAT([&] { GroupedLinear({12, 9, 3}, two->params); }, FailsWith("Params should exist"));

  // This layer reads 2 * 4 = 8 input columns, so inputs with 7 features are rejected below.
  const GroupedLinear layer({8, 6, 2}, two->params);
  std::vector<float> memory(64, 0.5f);
  EXPECT_THAT([&] { (void)layer.forward(*arenas, Tensor::borrow(memory.data(), 8, {8})); },
              FailsWith("1-dimensional inputs are not supported"));
  EXPECT_THAT(
      [&] {
        (void)layer.forward(*arenas, Tensor::borrow(memory.data(), 64, {2, 2, 2, 8}));
      },
      FailsWith("4-dimensional inputs are not supported"));
  // Too few features for the groups.
  EXPECT_THAT([&] { (void)layer.forward(*arenas, Tensor::borrow(memory.data(), 64, {2, 7})); }, Fails());
  // A rank-3 input must be contiguous: it is read as one matrix without a copy.
  EXPECT_THAT(
      [&] {
        (void)layer.forward(*arenas,
                            Tensor::borrow_strided(memory.data(), 64, 3, Dims4{1, 2, 2, 8}, Strides4{0, 8, 16, 1}));
      },
      Fails());
  // None of the failed calls left heap arena memory in use.
  EXPECT_EQ(arenas->heap().used(), 0u);

  // The stored group count is not consulted.
  two->params.groups = 5;
  EXPECT_EQ(GroupedLinear({8, 6, 2}, two->params).groups(), 2u);
}

}  // namespace
}  // namespace nuv
