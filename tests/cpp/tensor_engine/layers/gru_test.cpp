/*
 * Checks the Gru layer against PyTorch's nn.GRU and against itself. GruWeights draws random
 * weights in PyTorch's layout, keeps their transposes and the biases, and borrows them into a
 * GruParams record. The fixture's run copies frames into the heap arena and calls forward, which
 * consumes the input and an optional state. The remaining tests require split calls to equal one
 * call bit for bit, the state to be reused in place and cleared by zero_state, and steady
 * one-frame steps to make no general-heap allocations. They also cover empty sequences keeping the
 * state, refusal of bad configurations and inputs, and a cell that honours strides.
 */
#include "tensor_engine/layers/gru.h"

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
using ::testing::ElementsAreArray;
using nuv::testing::Fails;
using nuv::testing::FailsWith;
using nuv::testing::FailsWithSubstr;

std::vector<float> gru_values(std::size_t n, std::uint32_t seed) { return nuv::testing::grid_values(n, seed, 4096.0f); }

// The flat copy holds the tensor's values only when it is contiguous; the expectation flags any
// other tensor, but the copy is still taken.
std::vector<float> contiguous_contents(const Tensor& t) {
  EXPECT_TRUE(t.is_contiguous());
  return std::vector<float>(t.data(), t.data() + t.element_count());
}

bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  // The comparison is bitwise, so results that round differently in any element differ, and
  // vectors of unequal size never match.
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0;
}

// GRU weights in PyTorch's layout (weight_ih_l{k} [3H, I], weight_hh_l{k} [3H, H]) and,
// beside them, the model file's: the transposes, [I, 3H] and [H, 3H], borrowed by a
// GruParams record. Kept on the heap so the borrowed views stay put.
struct GruWeights {
  std::size_t input = 0, hidden = 0;
  std::vector<std::vector<float>> torch_ih, torch_hh, bias_ih, bias_hh, file_ih, file_hh;
  // Holds borrowed views into file_ih, file_hh, bias_ih and bias_hh, so those buffers must stay
  // allocated and in place while params is used.
  GruParams params;

  // `layers` records; bias presence per layer as (input-hidden, hidden-hidden).
  static std::unique_ptr<GruWeights> make(std::size_t input, std::size_t hidden, std::size_t layers, bool with_ih,
                                          bool with_hh, std::uint32_t seed) {
    auto w = std::make_unique<GruWeights>();
    w->input = input;
    w->hidden = hidden;
    // Three gates are stacked, so hidden 4 gives 12 rows per matrix.
    const std::size_t gates = 3 * hidden;
    for (std::size_t l = 0; l < layers; ++l) {
      // Layer 0 reads the input features, and each later layer reads the hidden output of the
      // layer before it.
      const std::size_t in = l == 0 ? input : hidden;
      // The seeds are seed + 10·l + 1 to 4, distinct per matrix and per layer: seed 7 gives 18 to
      // 21 for layer 1.
      w->torch_ih.push_back(gru_values(gates * in, seed + 10 * static_cast<std::uint32_t>(l) + 1));
      w->torch_hh.push_back(gru_values(gates * hidden, seed + 10 * static_cast<std::uint32_t>(l) + 2));
      w->bias_ih.push_back(gru_values(gates, seed + 10 * static_cast<std::uint32_t>(l) + 3));
      w->bias_hh.push_back(gru_values(gates, seed + 10 * static_cast<std::uint32_t>(l) + 4));
      // The file layout is the transpose, [in, 3H] from PyTorch's [3H, in].
      w->file_ih.push_back(transposed(w->torch_ih.back(), gates, in));
      w->file_hh.push_back(transposed(w->torch_hh.back(), gates, hidden));
    }
    w->params.num_layers = layers;
    // Views are borrowed in a second loop, after every push_back, so growth of the outer vectors
    // happens before any view exists.
    for (std::size_t l = 0; l < layers; ++l) {
      const std::size_t in = l == 0 ? input : hidden;
      GruLayerParams record;
      record.weight_ih = Tensor::borrow(w->file_ih[l].data(), w->file_ih[l].size(), {in, gates});
      record.weight_hh = Tensor::borrow(w->file_hh[l].data(), w->file_hh[l].size(), {hidden, gates});
      // An absent bias leaves the record's optional unset, which is how a missing bias is
      // represented.
      if (with_ih) record.bias_ih = Tensor::borrow(w->bias_ih[l].data(), gates, {gates});
      if (with_hh) record.bias_hh = Tensor::borrow(w->bias_hh[l].data(), gates, {gates});
      w->params.layers[l] = std::move(record);
    }
    return w;
  }

  static std::vector<float> transposed(const std::vector<float>& m, std::size_t rows, std::size_t cols) {
    std::vector<float> t(m.size());
    for (std::size_t r = 0; r < rows; ++r) {
      // Element (r, c) of the row-major rows×cols matrix moves to (c, r): with rows 12 and cols 5,
      // m[1·5 + 2] lands at t[2·12 + 1].
      for (std::size_t c = 0; c < cols; ++c) t[c * rows + r] = m[r * cols + c];
    }
    return t;
  }
};

class GruTest : public ::testing::Test {
 protected:
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(1 << 14, 1 << 18, 1 << 18);

  // Runs `gru` over `x` (copied into the heap arena with `shape`).
  GruResult run(const Gru& gru, const std::vector<float>& x, std::initializer_list<std::size_t> shape,
                OptionalTensor state) {
    Tensor input = arenas->heap().alloc_tensor(shape);
    // Zero-frame inputs pass an empty x, so there is nothing to copy.
    if (!x.empty()) std::memcpy(input.data(), x.data(), x.size() * sizeof(float));
    // Input and state are moved in, so the caller gets the state back only through the result.
    return gru.forward(*arenas, std::move(input), std::move(state));
  }
};

struct TorchCase {
  std::string name;
  std::size_t input, hidden;
  std::size_t records;  // layer records in the file
  std::size_t layers;   // configured layers
  bool with_ih, with_hh, config_bias;
  bool batch_first;
  // With rank 2 the batch is 1 and the input is [steps, input]; with rank 3, batch_first chooses
  // [B, T, I] over [T, B, I].
  std::size_t rank, batch, steps;
};

// nn.GRU over the whole sequence from a zero state; our layer over the same frames.
// "One bias missing means no biases": such layers are compared with nn.GRU(bias=False).
TEST_F(GruTest, MatchesTorchGru) {
  NUV_REQUIRE_TORCH();
  const std::vector<TorchCase> cases = {
      {"unbatched_one_layer", 5, 4, 1, 1, true, true, true, false, 2, 1, 6},
      {"time_major_two_layers", 5, 4, 2, 2, true, true, true, false, 3, 3, 4},
      {"batch_first_two_layers", 6, 8, 2, 2, true, true, true, true, 3, 3, 5},
      {"batch_first_one_row", 12, 16, 1, 1, true, true, true, true, 3, 1, 6},
      {"batch_first_one_frame", 7, 16, 2, 2, true, true, true, true, 3, 1, 1},
      {"four_layers_unbatched", 3, 5, 4, 4, true, true, true, false, 2, 1, 3},
      {"only_input_bias", 5, 4, 1, 1, true, false, false, false, 2, 1, 4},
      {"only_hidden_bias", 5, 4, 2, 2, false, true, false, false, 3, 2, 3},
      {"no_bias", 5, 4, 1, 1, false, false, false, true, 3, 2, 3},
      {"bias_unrequested_but_present", 5, 4, 1, 1, true, true, false, false, 2, 1, 3},
      {"records_beyond_layers_ignored", 5, 4, 3, 1, true, true, true, true, 3, 2, 3},
  };
  // All cases share one Python run. Inputs, the snippet and the output names are collected first,
  // our results are kept in ours, and the comparison follows.
  std::map<std::string, nuv::testing::TorchArray> inputs;
  std::string snippet;
  std::vector<std::string> outputs;
  std::vector<std::unique_ptr<GruWeights>> weights;
  std::vector<GruResult> ours;
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const TorchCase& k = cases[c];
    // One heap-held GruWeights per case, kept in weights so its borrowed views stay valid until
    // the comparison; the seeds 100·c + 7 keep the cases apart.
    weights.push_back(GruWeights::make(k.input, k.hidden, k.records, k.with_ih, k.with_hh, 100 * c + 7));
    const GruWeights& w = *weights.back();
    const std::string id = "c" + std::to_string(c);
    // Every rank-2 case has batch 1, so batch·steps·input is the element count for every layout.
    const std::vector<float> x = gru_values(k.batch * k.steps * k.input, 900 + static_cast<std::uint32_t>(c));
    std::vector<std::int64_t> x_shape;
    if (k.rank == 2) {
      x_shape = {static_cast<std::int64_t>(k.steps), static_cast<std::int64_t>(k.input)};
    } else if (k.batch_first) {
      x_shape = {static_cast<std::int64_t>(k.batch), static_cast<std::int64_t>(k.steps),
                 static_cast<std::int64_t>(k.input)};
    } else {
      x_shape = {static_cast<std::int64_t>(k.steps), static_cast<std::int64_t>(k.batch),
                 static_cast<std::int64_t>(k.input)};
    }
    inputs[id + "_x"] = {x_shape, x};
    // PyTorch's bias is on only when both biases exist, whatever config_bias says, so
    // "bias_unrequested_but_present" expects our layer to apply the biases it was given.
    const bool torch_bias = k.with_ih && k.with_hh;
    // The weight copies run under torch.no_grad because PyTorch refuses an in-place copy_ into a
    // parameter that requires gradients.
    snippet += "g = torch.nn.GRU(" + std::to_string(k.input) + ", " + std::to_string(k.hidden) +
               ", num_layers=" + std::to_string(k.layers) + ", bias=" + (torch_bias ? "True" : "False") +
               ", batch_first=" + (k.batch_first ? "True" : "False") + ")\nwith torch.no_grad():\n";
    // Only configured layers reach PyTorch; extra file records, as in
    // "records_beyond_layers_ignored", are never read.
    for (std::size_t l = 0; l < k.layers; ++l) {
      const std::string lid = id + "_" + std::to_string(l);
      const auto in = static_cast<std::int64_t>(l == 0 ? k.input : k.hidden);
      const auto gates = static_cast<std::int64_t>(3 * k.hidden);
      // PyTorch gets the untransposed matrices, while our layer gets their transposes.
      inputs[lid + "_wih"] = {{gates, in}, w.torch_ih[l]};
      inputs[lid + "_whh"] = {{gates, static_cast<std::int64_t>(k.hidden)}, w.torch_hh[l]};
      snippet += "    g.weight_ih_l" + std::to_string(l) + ".copy_(" + lid + "_wih)\n";
      snippet += "    g.weight_hh_l" + std::to_string(l) + ".copy_(" + lid + "_whh)\n";
      if (torch_bias) {
        inputs[lid + "_bih"] = {{gates}, w.bias_ih[l]};
        inputs[lid + "_bhh"] = {{gates}, w.bias_hh[l]};
        snippet += "    g.bias_ih_l" + std::to_string(l) + ".copy_(" + lid + "_bih)\n";
        snippet += "    g.bias_hh_l" + std::to_string(l) + ".copy_(" + lid + "_bhh)\n";
      }
    }
    // Called without h0, nn.GRU starts from zeros, matching the null state passed to forward
    // below.
    snippet += "    " + id + "_y, " + id + "_h = g(" + id + "_x)\n";
    outputs.push_back(id + "_y");
    outputs.push_back(id + "_h");

    const Gru gru({k.input, k.hidden, k.layers, k.batch_first, k.config_bias}, w.params);
    Tensor input = arenas->heap().alloc_tensor(std::vector<std::size_t>(x_shape.begin(), x_shape.end()));
    std::memcpy(input.data(), x.data(), x.size() * sizeof(float));
    ours.push_back(gru.forward(*arenas, std::move(input), std::nullopt));
    // The stack must be empty after forward, with all scratch released and the output on the heap.
    EXPECT_EQ(arenas->stack().used(), 0u) << k.name;
    EXPECT_EQ(arenas->stack().slot_count(), 0u) << k.name;
  }

  const auto reference = nuv::testing::run_torch(inputs, snippet, outputs);
  for (std::size_t c = 0; c < cases.size(); ++c) {
    const TorchCase& k = cases[c];
    SCOPED_TRACE(k.name);
    const std::string id = "c" + std::to_string(c);
    const auto& y = reference.at(id + "_y");
    const auto& h = reference.at(id + "_h");
    const Tensor& out = ours[c].output;
    const Tensor& state = ours[c].state;
    EXPECT_EQ(out.storage_kind(), TensorStorageKind::Heap);
    EXPECT_THAT(out.shape(), ElementsAreArray(std::vector<std::size_t>(y.shape.begin(), y.shape.end())));
    // The state is [L, H] for rank-2 inputs and [L, B, H] for rank-3 ones, as PyTorch's h_n.
    EXPECT_THAT(state.shape(), ElementsAreArray(std::vector<std::size_t>(h.shape.begin(), h.shape.end())));
    const std::vector<float> got_y = contiguous_contents(out), got_h = contiguous_contents(state);
    ASSERT_EQ(got_y.size(), y.values.size());
    ASSERT_EQ(got_h.size(), h.values.size());
    for (std::size_t i = 0; i < got_y.size(); ++i) {
      ASSERT_TRUE(std::isfinite(got_y[i])) << i;
      // Absolute tolerance of 2e-6 per element; finiteness is asserted first, so a NaN stops the
      // case.
      EXPECT_NEAR(got_y[i], y.values[i], 2e-6f) << "output " << i;
    }
    for (std::size_t i = 0; i < got_h.size(); ++i) EXPECT_NEAR(got_h[i], h.values[i], 2e-6f) << "state " << i;
  }
}

// Two calls over T1 and T2 frames, passing the state on, give the bits of one call over
// T1 + T2 frames: outputs and final state.
TEST_F(GruTest, SplitCallsEqualOneCallBitForBit) {
  const struct {
    std::size_t layers;
    bool batch_first;
    std::size_t rank, batch, t1, t2;
  } cases[] = {
      {2, false, 2, 1, 3, 4}, {2, true, 3, 3, 2, 5}, {1, false, 3, 2, 4, 1},
      {2, true, 3, 1, 1, 1},  {3, true, 3, 1, 3, 2},
  };
  const std::size_t input = 9, hidden = 12;
  for (const auto& k : cases) {
    SCOPED_TRACE(::testing::Message() << k.layers << " layers, rank " << k.rank << ", batch " << k.batch
                                      << (k.batch_first ? ", batch first" : ""));
    // Within a case every call shares the weights and the frames, so only the split differs.
    const auto w = GruWeights::make(input, hidden, k.layers, true, true, 31);
    const Gru gru({input, hidden, k.layers, k.batch_first, true}, w->params);
    const std::size_t steps = k.t1 + k.t2;
    const std::vector<float> x = gru_values(k.batch * steps * input, 5);
    // Frame t of row b of the whole sequence, in the input's layout.
    const auto frame_at = [&](std::size_t b, std::size_t t, std::size_t total) {
      // Offset of frame t of row b in a sequence of total frames: batch 3, total 7, b = 1 and t =
      // 2 give (7 + 2)·9 = 81 batch-first and (2·3 + 1)·9 = 63 time-major; with rank 2 the batch
      // is 1 and both reduce to t·input.
      return k.batch_first ? (b * total + t) * input : (t * k.batch + b) * input;
    };
    const auto part = [&](std::size_t first, std::size_t count) {
      // Copies frames first to first + count − 1 of every row into a buffer laid out as a
      // count-frame input.
      std::vector<float> p(k.batch * count * input);
      for (std::size_t b = 0; b < k.batch; ++b) {
        for (std::size_t t = 0; t < count; ++t) {
          std::memcpy(&p[frame_at(b, t, count)], &x[frame_at(b, first + t, steps)], input * sizeof(float));
        }
      }
      return p;
    };
    const auto shape = [&](std::size_t count) -> std::vector<std::size_t> {
      if (k.rank == 2) return {count, input};
      return k.batch_first ? std::vector<std::size_t>{k.batch, count, input}
                           : std::vector<std::size_t>{count, k.batch, input};
    };
    const auto call = [&](const std::vector<float>& data, std::size_t count, OptionalTensor state) {
      Tensor in = arenas->heap().alloc_tensor(shape(count));
      std::memcpy(in.data(), data.data(), data.size() * sizeof(float));
      return gru.forward(*arenas, std::move(in), std::move(state));
    };

    GruResult whole = call(x, steps, std::nullopt);
    // The first part starts from zero like the whole sequence, and the second continues from the
    // first part's final state.
    GruResult first = call(part(0, k.t1), k.t1, std::nullopt);
    GruResult second = call(part(k.t1, k.t2), k.t2, std::move(first.state));

    // Rejoin the two outputs in the whole output's layout.
    const std::vector<float> a = contiguous_contents(first.output), b = contiguous_contents(second.output);
    std::vector<float> joined(a.size() + b.size());
    for (std::size_t r = 0; r < k.batch; ++r) {
      for (std::size_t t = 0; t < steps; ++t) {
        const auto at = [&](std::size_t t_, std::size_t total) {
          // Same offsets as frame_at, with hidden in place of input, because the output carries H
          // features per frame.
          return k.batch_first ? (r * total + t_) * hidden : (t_ * k.batch + r) * hidden;
        };
        // Frames before t1 come from the first call, the rest from the second, shifted back by t1.
        const float* from = t < k.t1 ? &a[at(t, k.t1)] : &b[at(t - k.t1, k.t2)];
        std::memcpy(&joined[at(t, steps)], from, hidden * sizeof(float));
      }
    }
    // Bit equality, not closeness, is required of both the outputs and the final state.
    EXPECT_TRUE(same_bits(joined, contiguous_contents(whole.output)));
    EXPECT_TRUE(same_bits(contiguous_contents(second.state), contiguous_contents(whole.state)));
  }
}

// The state handed back is the tensor that was passed in, updated in place; the first
// call takes it from the state arena, zero-filled. zero_state restarts the sequence.
TEST_F(GruTest, StateIsKeptInPlaceAndZeroedByReset) {
  const auto w = GruWeights::make(6, 8, 2, true, true, 3);
  const Gru gru({6, 8, 2, true, true}, w->params);
  const std::vector<float> x = gru_values(6, 17);

  // Without a state, forward takes one from the state arena; it begins at the arena's base and has
  // shape [layers, batch, hidden] = [2, 1, 8].
  GruResult r1 = run(gru, x, {1, 1, 6}, std::nullopt);
  EXPECT_EQ(r1.state.storage_kind(), TensorStorageKind::Borrowed);
  EXPECT_EQ(reinterpret_cast<std::byte*>(r1.state.data()), arenas->state().base());
  EXPECT_THAT(r1.state.shape(), ElementsAre(2u, 1u, 8u));
  // Recorded so the test can show below that later calls and the reset take nothing more from the
  // state arena.
  const std::size_t state_used = arenas->state().used();
  const std::vector<float> y1 = contiguous_contents(r1.output);

  float* const where = r1.state.data();
  // Passing r1's state back must update the same memory, so its data pointer is compared.
  GruResult r2 = run(gru, x, {1, 1, 6}, std::move(r1.state));
  EXPECT_EQ(r2.state.data(), where);
  // A non-zero starting state changes the output for the same frame.
  EXPECT_FALSE(same_bits(contiguous_contents(r2.output), y1)) << "the state moved on";

  OptionalTensor kept = std::move(r2.state);
  // zero_state clears the values in place and keeps the buffer.
  zero_state(kept);
  EXPECT_EQ(kept->data(), where);
  for (const float v : contiguous_contents(*kept)) EXPECT_EQ(v, 0.0f);
  GruResult r3 = run(gru, x, {1, 1, 6}, std::move(kept));
  // From a zeroed state, the same frame must reproduce the first output exactly.
  EXPECT_TRUE(same_bits(contiguous_contents(r3.output), y1)) << "after a reset the first output repeats";
  EXPECT_EQ(arenas->state().used(), state_used) << "the state is created once";

  OptionalTensor absent;
  // An empty optional is left empty.
  zero_state(absent);
  EXPECT_FALSE(absent.has_value());
}

// The batch-1 one-frame step of the enhancement networks allocates nothing from the
// general heap once the state exists (BLIS fills its own pools on first use).
TEST_F(GruTest, StepsAfterTheFirstAllocateNothing) {
  const auto w = GruWeights::make(32, 64, 2, true, true, 11);
  const Gru batch_first({32, 64, 2, true, true}, w->params);
  const Gru unbatched({32, 64, 2, false, true}, w->params);
  const std::vector<float> x = gru_values(3 * 32, 2);
  // The warm-up calls create both states and let first-use work happen before the allocation scope
  // opens.
  GruResult warm = run(batch_first, x, {1, 1, 32}, std::nullopt);
  GruResult warm2 = run(unbatched, x, {3, 32}, std::nullopt);
  OptionalTensor state = std::move(warm.state), state2 = std::move(warm2.state);
  warm.output.release();
  warm2.output.release();

  // Inputs are allocated and filled before the scope opens, so their allocations are not counted.
  Tensor inputs[4];
  for (Tensor& in : inputs) {
    in = arenas->heap().alloc_tensor({1, 1, 32});
    std::memcpy(in.data(), x.data(), 32 * sizeof(float));
  }
  Tensor input2 = arenas->heap().alloc_tensor({3, 32});
  std::memcpy(input2.data(), x.data(), x.size() * sizeof(float));
  // Allocations are counted from here until the check at the end.
  const nuv::testing::AllocationScope scope;
  for (Tensor& in : inputs) {
    GruResult r = batch_first.forward(*arenas, std::move(in), std::move(state));
    // The returned state is threaded into the next step, as a streaming caller would do.
    state = std::move(r.state);
    r.output.release();
  }
  // The unbatched layer takes three frames as [3, 32] in one call, starting from its own warm
  // state.
  GruResult r2 = unbatched.forward(*arenas, std::move(input2), std::move(state2));
  r2.output.release();
  EXPECT_EQ(scope.allocations(), 0u);
}

// No frames: an empty output, and a state that is created (zero) or passed through.
TEST_F(GruTest, EmptySequenceLeavesTheStateAsItWas) {
  const auto w = GruWeights::make(4, 3, 2, true, true, 1);
  const Gru gru({4, 3, 2, true, true}, w->params);
  // Batch-first [2, 0, 4] means two rows with zero frames; the output keeps the empty frame axis
  // with hidden width 3, and the new state is all zeros.
  GruResult r = run(gru, {}, {2, 0, 4}, std::nullopt);
  EXPECT_THAT(r.output.shape(), ElementsAre(2u, 0u, 3u));
  EXPECT_THAT(contiguous_contents(r.state), ::testing::Each(0.0f));
  const std::vector<float> x = gru_values(8, 3);
  // One real frame moves the state away from zero before the empty call.
  GruResult r2 = run(gru, x, {2, 1, 4}, std::move(r.state));
  const std::vector<float> kept = contiguous_contents(r2.state);
  // Zero frames must pass the state through with its bits unchanged.
  GruResult r3 = run(gru, {}, {2, 0, 4}, std::move(r2.state));
  EXPECT_TRUE(same_bits(contiguous_contents(r3.state), kept));
  EXPECT_EQ(arenas->stack().slot_count(), 0u);
}

TEST(Gru, RefusesFaultyConfigurationsWhenBuilt) {
  const auto both = GruWeights::make(4, 3, 2, true, true, 1);
  const auto no_ih = GruWeights::make(4, 3, 1, false, true, 1);
  const auto no_hh = GruWeights::make(4, 3, 1, true, false, 1);
  const auto full = GruWeights::make(4, 3, 4, true, true, 1);
  // Three layers are configured, but only two records were made.
  EXPECT_THAT([&] { Gru({4, 3, 3, false, true}, both->params); }, FailsWith("GruParams missing layer parameters"));
  EXPECT_THAT(
      [&] {
        // One layer with bias is configured, but its record lacks the input-hidden bias.
        Gru({4, 3, 1, false, true}, no_ih->params);
      },
      FailsWith("GRU layer was configured with bias but no input-hidden bias was provided"));
  EXPECT_THAT(
      [&] {
        Gru({4, 3, 1, false, true}, no_hh->params);
      },
      FailsWith("GRU layer was configured with bias but no hidden-hidden bias was provided"));
  // Zero layers would return an output that no layer wrote.
  EXPECT_THAT([&] { Gru({4, 3, 0, false, true}, both->params); }, FailsWith("GRU must have at least one layer"));
  // Five configured layers over four records fail on the index check.
  EXPECT_THAT([&] { Gru({4, 3, 5, false, true}, full->params); }, FailsWithSubstr("index out of bounds"));
  // The missing layer is reported before the bias of a later one.
  const auto gap = GruWeights::make(4, 3, 2, true, false, 1);
  // Layer 0 is removed and layer 1 also lacks its hidden-hidden bias.
  gap->params.layers[0].reset();
  EXPECT_THAT([&] { Gru({4, 3, 2, false, true}, gap->params); }, FailsWith("GruParams missing layer parameters"));
  // Without `bias` the biases are not required.
  EXPECT_NO_THROW(Gru({4, 3, 1, false, false}, no_hh->params));
}

TEST_F(GruTest, ForwardFailures) {
  const auto w = GruWeights::make(4, 3, 1, true, true, 1);
  const Gru gru({4, 3, 1, false, true}, w->params);
  std::vector<float> memory(64, 0.25f);
  // A rank-1 input is refused, and so is a rank-4 one below.
  EXPECT_THAT([&] { (void)gru.forward(*arenas, Tensor::borrow(memory.data(), 4, {4}), std::nullopt); },
              FailsWith("Input must have 2 or 3 dimensions"));
  EXPECT_THAT(
      [&] {
        (void)gru.forward(*arenas, Tensor::borrow(memory.data(), 16, {1, 2, 2, 4}), std::nullopt);
      },
      FailsWith("Input must have 2 or 3 dimensions"));
  // A feature count other than the weight's rows: the product's shape check.
  EXPECT_THAT([&] { (void)gru.forward(*arenas, Tensor::borrow(memory.data(), 10, {2, 5}), std::nullopt); }, Fails());
  // A state of another shape than the input asks for.
  EXPECT_THAT(
      [&] {
        (void)gru.forward(*arenas, Tensor::borrow(memory.data(), 8, {2, 4}),
                          Tensor::borrow(memory.data() + 32, 6, {1, 2, 3}));
      },
      FailsWith("GRU state does not fit the input"));
  // The time-major rank-3 input [2, 2, 4] asks for a state [1, 2, 3]; [1, 3], the rank-2 shape, is
  // refused.
  EXPECT_THAT(
      [&] {
        (void)gru.forward(*arenas, Tensor::borrow(memory.data(), 16, {2, 2, 4}),
                          Tensor::borrow(memory.data() + 32, 3, {1, 3}));
      },
      FailsWith("GRU state does not fit the input"));
  // Refused calls leave no stack slot behind.
  EXPECT_EQ(arenas->stack().slot_count(), 0u);
}

// The cell on strided operands (a column-major hidden state, a bias read with a step)
// gives the bits of the cell on contiguous ones.
TEST_F(GruTest, CellFollowsStrides) {
  const std::size_t input = 5, hidden = 4, rows = 3, gates = 12;
  const auto w = GruWeights::make(input, hidden, 1, true, true, 8);
  // GruLayer holds pointers to the first record's weights and biases.
  const GruLayer contiguous{&w->params.layers[0]->weight_ih, &w->params.layers[0]->weight_hh,
                            &*w->params.layers[0]->bias_ih, &*w->params.layers[0]->bias_hh};
  std::vector<float> spread_bias(2 * gates);
  // The hidden-hidden bias sits at the even positions of a double-length buffer, with zeros
  // between.
  for (std::size_t i = 0; i < gates; ++i) spread_bias[2 * i] = w->bias_hh[0][i];
  // Step 2 on the last axis reads back exactly the even positions, so this bias has the same
  // values as the contiguous one.
  const Tensor strided_bias =
      Tensor::borrow_strided(spread_bias.data(), spread_bias.size(), 1, Dims4{1, 1, 1, gates}, Strides4{0, 0, 0, 2});
  const GruLayer strided{contiguous.weight_ih, contiguous.weight_hh, contiguous.bias_ih, &strided_bias};

  std::vector<float> x = gru_values(rows * input, 4), h0 = gru_values(rows * hidden, 6);
  std::vector<float> h_rows = h0, h_cols(rows * hidden);
  for (std::size_t r = 0; r < rows; ++r) {
    // Column-major copy of h0: element (r, i) sits at i·rows + r.
    for (std::size_t i = 0; i < hidden; ++i) h_cols[i * rows + r] = h0[r * hidden + i];
  }
  const Tensor xt = Tensor::borrow(x.data(), x.size(), {rows, input});
  Tensor h1 = Tensor::borrow(h_rows.data(), h_rows.size(), {rows, hidden});
  // A row step of 1 and a feature step of 3 = rows give this view the same logical values as h1.
  Tensor h2 = Tensor::borrow_strided(h_cols.data(), h_cols.size(), 2, Dims4{1, 1, rows, hidden}, Strides4{0, 0, 1, 3});
  // cell updates each state in place, drawing any scratch from the stack.
  Gru::cell(hidden, arenas->stack(), h1, xt, contiguous);
  Gru::cell(hidden, arenas->stack(), h2, xt, strided);
  EXPECT_EQ(arenas->stack().slot_count(), 0u);
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t i = 0; i < hidden; ++i) {
      // Each element is compared with EXPECT_EQ, so the strided path must give identical bits.
      EXPECT_EQ(h_rows[r * hidden + i], h_cols[i * rows + r]) << r << ", " << i;
    }
  }
  // Guards against a cell that left both states unchanged.
  EXPECT_FALSE(same_bits(h_rows, h0));
}

}  // namespace
}  // namespace nuv
