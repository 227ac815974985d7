/*
 * Tests SqueezedGru as the test composes it: a grouped input projection, a stack of GRU layers and
 * an optional grouped output projection, one frame per call. Weights generates every parameter
 * from a running seed, borrows them into a SqueezedGruParams record, and writes the PyTorch
 * program that rebuilds the same block. The fixture's step feeds a single frame and checks that
 * the arenas are empty afterwards. The tests compare two one-frame calls with nn.GRU over both
 * frames and check that reset restores the zero state in place. They also check that later steps
 * allocate nothing and that bad records and configs fail with their messages.
 */
#include "networks/custom_layers/dfn/squeezed_gru.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/allocation_counter.h"
#include "support/torch_reference.h"
#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/test_values.h"

namespace nuv {
namespace {

using ::testing::ElementsAre;
using nuv::testing::contents;
using nuv::testing::FailsWith;

// Scaling gives each kind of parameter its own magnitude: 0.6 for grouped weights, 0.5 for GRU
// weights and 0.2 for biases.
std::vector<float> values(std::size_t n, std::uint32_t seed, float scale) {
  std::vector<float> v = nuv::testing::grid_values(n, seed, 2048.0f);
  for (float& x : v) x *= scale;
  return v;
}

// Exact bitwise equality of two float vectors, used where a result must repeat exactly rather than
// within a tolerance.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// Parameters of a squeezed GRU: grouped projections (right-operand weights per group)
// and GRU layers (file layout: [in, 3H] and [H, 3H], the transposes of PyTorch's).
struct Weights {
  SqueezedGruConfig config;
  std::vector<std::vector<float>> in_w, in_b, out_w, out_b, ih, hh, bih, bhh;
  SqueezedGruParams params;

  // seed advances once per generated vector, also inside grouped, which captures it by reference,
  // so every vector of one record gets its own seed. The record borrows this object's vectors, so
  // the Weights must outlive any block built from it.
  static std::unique_ptr<Weights> make(const SqueezedGruConfig& c, bool with_output_record, std::uint32_t seed) {
    auto w = std::make_unique<Weights>();
    w->config = c;
    const std::size_t h = c.hidden_size, g = c.groups;
    // Fills record with g weights of [in / g, out / g] and g biases of out / g. For in 10, out 8
    // and 2 groups this gives two [5, 4] weights and two biases of 4.
    const auto grouped = [&](std::size_t in, std::size_t out, std::vector<std::vector<float>>& ws,
                             std::vector<std::vector<float>>& bs, GroupedLinearParams& record) {
      record.groups = g;
      for (std::size_t k = 0; k < g; ++k) {
        ws.push_back(values(in / g * (out / g), seed++, 0.6f));
        bs.push_back(values(out / g, seed++, 0.2f));
      }
      for (std::size_t k = 0; k < g; ++k) {
        LinearParams p;
        p.weight = Tensor::borrow(ws[k].data(), ws[k].size(), {in / g, out / g});
        p.bias = Tensor::borrow(bs[k].data(), bs[k].size(), {out / g});
        record.layers[k] = std::move(p);
      }
    };
    grouped(c.input_size, h, w->in_w, w->in_b, w->params.input_layer);
    if (with_output_record) {
      // The output record exists only when requested, so a config with output_size can be paired
      // with a record that lacks it.
      w->params.output_layer.emplace();
      // Without output_size the output projection maps hidden to hidden.
      grouped(h, c.output_size.value_or(h), w->out_w, w->out_b, *w->params.output_layer);
    }
    w->params.gru.num_layers = c.num_layers;
    // Every GRU layer, the first included, gets weights of [h, 3h], since the input projection
    // already maps frames to the hidden size.
    for (std::size_t l = 0; l < c.num_layers; ++l) {
      w->ih.push_back(values(h * 3 * h, seed++, 0.5f));
      w->hh.push_back(values(h * 3 * h, seed++, 0.5f));
      w->bih.push_back(values(3 * h, seed++, 0.2f));
      w->bhh.push_back(values(3 * h, seed++, 0.2f));
    }
    for (std::size_t l = 0; l < c.num_layers; ++l) {
      GruLayerParams layer;
      layer.weight_ih = Tensor::borrow(w->ih[l].data(), w->ih[l].size(), {h, 3 * h});
      layer.weight_hh = Tensor::borrow(w->hh[l].data(), w->hh[l].size(), {h, 3 * h});
      layer.bias_ih = Tensor::borrow(w->bih[l].data(), 3 * h, {3 * h});
      layer.bias_hh = Tensor::borrow(w->bhh[l].data(), 3 * h, {3 * h});
      w->params.gru.layers[l] = std::move(layer);
    }
    return w;
  }

  // PyTorch: grouped projections as block-diagonal products, nn.GRU over the frames of
  // `x` (batch first) from a zero state. Leaves `<id>_y`.
  std::string torch_snippet(const std::string& id, std::map<std::string, nuv::testing::TorchArray>& inputs) const {
    const std::size_t h = config.hidden_size;
    const auto blocks = [&](const std::string& name, const std::vector<std::vector<float>>& ws,
                            const std::vector<std::vector<float>>& bs, std::size_t in, std::size_t out) {
      std::string w_list, b_list;
      for (std::size_t k = 0; k < ws.size(); ++k) {
        const std::string wn = id + name + "w" + std::to_string(k), bn = id + name + "b" + std::to_string(k);
        inputs[wn] = {{static_cast<std::int64_t>(in / config.groups), static_cast<std::int64_t>(out / config.groups)},
                      ws[k]};
        inputs[bn] = {{static_cast<std::int64_t>(out / config.groups)}, bs[k]};
        w_list += (k ? ", " : "") + wn;
        b_list += (k ? ", " : "") + bn;
      }
      return "torch.block_diag(" + w_list + "), torch.cat([" + b_list + "])";
    };
    // Without linear_relu the empty name leaves plain parentheses, so one template serves both
    // settings.
    const std::string relu = config.linear_relu ? "torch.relu" : "";
    // W and B are rebound for each projection and each case, and each is used right after it is
    // set.
    std::string s = "W, B = " + blocks("_in", in_w, in_b, config.input_size, h) + "\n";
    s += "u = " + relu + "(" + id + " @ W + B)\n";
    // nn.GRU called without an initial state starts from zeros, which matches a fresh or reset
    // block.
    s += "g = torch.nn.GRU(" + std::to_string(h) + ", " + std::to_string(h) +
         ", num_layers=" + std::to_string(config.num_layers) + ", batch_first=True)\nwith torch.no_grad():\n";
    for (std::size_t l = 0; l < config.num_layers; ++l) {
      const std::string ls = std::to_string(l), p = id + "_l" + ls;
      const auto gates = static_cast<std::int64_t>(3 * h), rows = static_cast<std::int64_t>(h);
      inputs[p + "ih"] = {{rows, gates}, ih[l]};
      inputs[p + "hh"] = {{rows, gates}, hh[l]};
      inputs[p + "bih"] = {{gates}, bih[l]};
      inputs[p + "bhh"] = {{gates}, bhh[l]};
      // Weights are copied transposed because they are stored [h, 3h] while nn.GRU holds [3h, h].
      s += "    g.weight_ih_l" + ls + ".copy_(" + p + "ih.T)\n    g.weight_hh_l" + ls + ".copy_(" + p + "hh.T)\n";
      s += "    g.bias_ih_l" + ls + ".copy_(" + p + "bih)\n    g.bias_hh_l" + ls + ".copy_(" + p + "bhh)\n";
    }
    s += "    v, _ = g(u)\n";
    if (config.output_size) {
      s += "W, B = " + blocks("_out", out_w, out_b, h, *config.output_size) + "\n";
      // The output projection uses the same activation choice as the input projection.
      s += id + "_y = " + relu + "(v @ W + B)\n";
    } else {
      s += id + "_y = v\n";
    }
    return s;
  }
};

class SqueezedGruTest : public ::testing::Test {
 protected:
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(1 << 12, 1 << 16, 1 << 16);

  // Runs one frame of shape [1, 1, F] from the heap arena through forward, which takes the input.
  // Once the output is released, heap and stack must both be empty, so no step may leave memory
  // behind.
  std::vector<float> step(SqueezedGru& block, const std::vector<float>& frame) {
    Tensor input = arenas->heap().alloc_tensor({1, 1, frame.size()});
    std::memcpy(input.data(), frame.data(), frame.size() * sizeof(float));
    Tensor y = block.forward(*arenas, std::move(input));
    std::vector<float> out = contents(y);
    y.release();
    EXPECT_EQ(arenas->heap().used(), 0u);
    EXPECT_EQ(arenas->stack().slot_count(), 0u);
    return out;
  }
};

// Two one-frame calls equal PyTorch's GRU over the two frames, between the grouped
// projections as the block composes them; a reset makes the next output repeat the first.
TEST_F(SqueezedGruTest, TwoOneFrameCallsMatchTorchOverTwoFrames) {
  NUV_REQUIRE_TORCH();
  const struct {
    SqueezedGruConfig config;
  } cases[] = {
      {{12, 1, 2, true, true, 10, 8}},
      {{std::nullopt, 2, 4, true, false, 16, 8}},
      {{9, 1, 3, true, false, 12, 6}},
  };
  std::map<std::string, nuv::testing::TorchArray> inputs;
  std::string snippet;
  std::vector<std::string> names;
  std::vector<std::unique_ptr<Weights>> weights;
  std::vector<std::vector<float>> first, second;
  // Each case builds a block, steps it over the two frames and appends its PyTorch program; all
  // programs run together after the loop.
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    const SqueezedGruConfig& config = cases[c].config;
    SCOPED_TRACE("case " + std::to_string(c));
    weights.push_back(Weights::make(config, true, 100 + 50 * static_cast<std::uint32_t>(c)));
    const std::string id = "c" + std::to_string(c);
    // Both frames come from one vector, which PyTorch sees as a batch of one with two frames.
    const std::vector<float> x = values(2 * config.input_size, 9 + static_cast<std::uint32_t>(c), 1.0f);
    inputs[id] = {{1, 2, static_cast<std::int64_t>(config.input_size)}, x};
    snippet += weights.back()->torch_snippet(id, inputs);
    names.push_back(id + "_y");

    SqueezedGru block(config, weights.back()->params);
    // No state exists before the first step.
    EXPECT_FALSE(block.state().has_value());
    const std::vector<float> x1(x.begin(), x.begin() + static_cast<std::ptrdiff_t>(config.input_size));
    const std::vector<float> x2(x.begin() + static_cast<std::ptrdiff_t>(config.input_size), x.end());
    first.push_back(step(block, x1));
    second.push_back(step(block, x2));
    ASSERT_TRUE(block.state().has_value());
    // The state holds one hidden vector per layer for the single batch entry.
    EXPECT_THAT(block.state()->shape(), ElementsAre(config.num_layers, 1u, config.hidden_size));
    EXPECT_EQ(first.back().size(), config.output_size.value_or(config.hidden_size));

    // The same frame again: the state has moved on. After a reset: the first output.
    const std::size_t state_used = arenas->state().used();
    EXPECT_FALSE(same_bits(step(block, x1), first.back()));
    block.reset();
    // Bitwise equality shows that reset restores exactly the state of a fresh block.
    EXPECT_TRUE(same_bits(step(block, x1), first.back()));
    EXPECT_EQ(arenas->state().used(), state_used) << "reset keeps the state where it is";
  }
  const auto reference = nuv::testing::run_torch(inputs, snippet, names);
  for (std::size_t c = 0; c < std::size(cases); ++c) {
    SCOPED_TRACE("case " + std::to_string(c));
    const auto& want = reference.at(names[c]);
    const std::size_t width = first[c].size();
    // PyTorch's output lists frame 0's values, then frame 1's, each width long.
    ASSERT_EQ(want.values.size(), 2 * width);
    for (std::size_t i = 0; i < width; ++i) {
      EXPECT_NEAR(first[c][i], want.values[i], 1e-5f) << "frame 0, " << i;
      EXPECT_NEAR(second[c][i], want.values[width + i], 1e-5f) << "frame 1, " << i;
    }
  }
}

TEST_F(SqueezedGruTest, StepsAfterTheFirstAllocateNothing) {
  const SqueezedGruConfig config{64, 1, 4, true, true, 64, 32};
  const auto w = Weights::make(config, true, 3);
  SqueezedGru block(config, w->params);
  const std::vector<float> x = values(64, 1, 1.0f);
  // All four inputs are allocated before the scope opens, so only forward and reset are counted.
  Tensor inputs[4];
  for (Tensor& in : inputs) {
    in = arenas->heap().alloc_tensor({1, 1, 64});
    std::memcpy(in.data(), x.data(), 64 * sizeof(float));
  }
  // The first step, which creates the state, runs before the scope opens.
  block.forward(*arenas, std::move(inputs[0])).release();
  const nuv::testing::AllocationScope scope;
  for (std::size_t i = 1; i < 4; ++i) block.forward(*arenas, std::move(inputs[i])).release();
  // reset runs inside the scope, so it must not allocate either.
  block.reset();
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST_F(SqueezedGruTest, ConstructionFailures) {
  const SqueezedGruConfig with_output{12, 1, 2, true, true, 10, 8};
  // Built without an output record while the config asks for an output layer.
  const auto no_record = Weights::make(with_output, false, 1);
  EXPECT_THAT([&] { SqueezedGru(with_output, no_record->params); },
              FailsWith("SqueezedGru is configured with an output layer but no weights were provided"));
  // Without output_size an output record is ignored; without it nothing is missing.
  const SqueezedGruConfig without{std::nullopt, 1, 2, true, true, 10, 8};
  EXPECT_FALSE(SqueezedGru(without, no_record->params).output_layer().has_value());
  // Biases are required by the block's GRU.
  auto no_bias = Weights::make(without, false, 1);
  no_bias->params.gru.layers[0]->bias_hh.reset();
  EXPECT_THAT([&] { SqueezedGru(without, no_bias->params); },
              FailsWith("GRU layer was configured with bias but no hidden-hidden bias was provided"));
  const SqueezedGruConfig zero_groups{std::nullopt, 1, 0, true, true, 10, 8};
  // A group count of zero fails at the division by the group count, whatever the record holds.
  EXPECT_THAT([&] { SqueezedGru(zero_groups, no_record->params); }, FailsWith("attempt to divide by zero"));
}

}  // namespace
}  // namespace nuv
