/*
 * Tests FastEnhancer construction and its use through the enhancement runner. Faults that
 * construction can see are checked on edited copies of the tiny_causal tree. Faults that appear
 * only when a step runs must make create_runner fail. Runners from several presets are then driven
 * hop by hop to check that later hops and a reset allocate, lock and leave nothing. Three runners
 * of one model show that each keeps its own state.
 */
#include "networks/custom_layers/fast_enhancer/fast_enhancer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "model_container/metadata/model_metadata.h"
#include "networks/dfn_models.h"
#include "networks/runners/enhancement_runner.h"
#include "networks/runners/runner_factory.h"
#include "support/allocation_counter.h"
#include "support/realtime_probe.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using testing::copy_tree;
using testing::FailsWith;

// Shared message for a norm layer whose weights are missing.
constexpr const char* kNorm = "Conv2dNormAct is configured with a norm layer but no weights were provided";

std::unique_ptr<testing::DecodedPreset> decode(const std::string& preset) {
  return testing::decode_preset(preset, "fast_enhancer");
}

// Fills every empty slot of a run from `spare` trees' slot `from` (views of the same weights).
template <class Slots, class Pick>
void fill_slots(Slots& slots, std::size_t from, const FastEnhancerTree& original, Pick pick) {
  // Each empty slot takes slot from of a fresh copy of original, moved out before that copy is
  // destroyed at the end of the statement. Slots that are already set are kept.
  for (auto& slot : slots) {
    if (!slot) slot = std::move(pick(*copy_tree(original))[from]);
  }
}

// One edit of a tree, paired with the network error it must produce.
struct Change {
  const char* what;
  std::function<void(FastEnhancerTree&)> change;
  std::string message;
};

TEST(FastEnhancer, SettingsAndRecordsThatCannotBeBuiltAreRefusedWithTheirMessage) {
  const auto decoded = decode("tiny_causal");  // N_e 2, N_b 2, N_d 2, T 3, FFT 32, S 2
  const FastEnhancerTree& original = *decoded->model.network.tree_if<FastEnhancerTree>();
  const StftConfig transform = stft_config(decoded->model.metadata);
  const std::string index8 = "index out of bounds: the len is 8 but the index is 8";
  const std::vector<Change> cases{
      {"zero fstride, before anything is built",
       [](FastEnhancerTree& t) {
         // Encoder layer 0 is removed as well, so the test passes only if the division by fstride
         // fails before any layer is built.
         t.config.fstride = 0;
         t.params.encoder.layers[0].reset();
       },
       "attempt to divide by zero"},
      {"encoder layer 1 missing", [](FastEnhancerTree& t) { t.params.encoder.layers[1].reset(); },
       "Params should exist"},
      {"RnnFormer block 1 missing", [](FastEnhancerTree& t) { t.params.rnnformer.blocks[1].reset(); },
       "Item should exist"},
      {"decoder layer 0 missing", [](FastEnhancerTree& t) { t.params.decoder.layers[0].reset(); }, "Item should exist"},
      {"merge norm missing", [](FastEnhancerTree& t) { t.params.decoder.merge.norm.reset(); }, kNorm},
      {"nine encoder layers",
       [&](FastEnhancerTree& t) {
         // All slots are filled, so the only fault left is the count: layer index 8 of an 8-slot
         // run.
         t.config.encoder_layers = 9;
         fill_slots(
             t.params.encoder.layers, 1, original,
             [](FastEnhancerTree & s) -> auto& { return s.params.encoder.layers; });
       },
       index8},
      {"nine RnnFormer blocks (the ninth would never run nor be reset)",
       [&](FastEnhancerTree& t) {
         t.config.rnnformer_blocks = 9;
         fill_slots(
             t.params.rnnformer.blocks, 1, original,
             [](FastEnhancerTree & s) -> auto& { return s.params.rnnformer.blocks; });
       },
       index8},
      {"nine decoder layers",
       [&](FastEnhancerTree& t) {
         t.config.decoder_layers = 9;
         fill_slots(
             t.params.decoder.layers, 1, original,
             [](FastEnhancerTree & s) -> auto& { return s.params.decoder.layers; });
       },
       index8},
      {"bins that do not fit the transform", [](FastEnhancerTree& t) { t.config.fft_size = 64; },
       "FastEnhancer fft_size 64 and fstride 2 give 32 bins; the model's transform has 16 below Nyquist"},
      {"a stride that does not divide the bins", [](FastEnhancerTree& t) { t.config.fstride = 3; },
       "FastEnhancer fft_size 32 and fstride 3 give 15 bins; the model's transform has 16 below Nyquist"},
      {"look-ahead beyond the window", [](FastEnhancerTree& t) { t.config.lookahead = 3; },
       "FastEnhancer lookahead must be below window_frames; found 3 and 3"},
  };
  // Each case edits a fresh copy, so faults never combine.
  for (const Change& c : cases) {
    SCOPED_TRACE(c.what);
    auto tree = copy_tree(original);
    c.change(*tree);
    EXPECT_THAT([&] { FastEnhancer(tree->config, tree->params, transform); }, FailsWith(c.message));
  }
  // The unedited copy builds, so every failure above comes from its edit.
  auto tree = copy_tree(original);
  EXPECT_NO_THROW(FastEnhancer(tree->config, tree->params, transform));
}

// Faults a built network meets only in its first step refuse the model at runner
// creation (the trial step on silence), never at a hop.
TEST(FastEnhancer, ShapesThatMeetOnlyInAStepRefuseTheRunner) {
  const auto decoded = decode("tiny_causal");
  const FastEnhancerTree& original = *decoded->model.network.tree_if<FastEnhancerTree>();
  const std::vector<Change> cases{
      {"more decoder than encoder layers",
       [&](FastEnhancerTree& t) {
         // tiny_causal has 2 encoder layers; a third decoder layer, copied from layer 0, passes
         // construction but runs out of encoder items in the step.
         t.config.decoder_layers = 3;
         t.params.decoder.layers[2] = std::move(copy_tree(original)->params.decoder.layers[0]);
       },
       "Iterator should have enough items in it"},
      {"LeakyReLU", [](FastEnhancerTree& t) { t.config.activation = Activation::LeakyReLU; },
       "LeakyReLU activation is not supported in Conv2dNormAct"},
  };
  for (const Change& c : cases) {
    SCOPED_TRACE(c.what);
    auto tree = copy_tree(original);
    c.change(*tree);
    // Pairs the decoded model with the edited tree, so create_runner builds and trial-steps the
    // faulty network.
    const DecodedModel model = testing::with_tree(decoded->model, std::move(tree));
    const auto created = create_runner(model);
    ASSERT_FALSE(created.has_value());
    EXPECT_EQ(created.error().reason, RunnerCreationFailure::Reason::NetworkInvalid);
    EXPECT_EQ(created.error().network_error, c.message);
  }
  // A RnnFormer width that does not fit its linear layers fails in the tensor operations.
  auto tree = copy_tree(original);
  // Only the reason is checked here; the message from the tensor operations is not pinned.
  tree->config.rnnformer_bins = 4;
  const DecodedModel model = testing::with_tree(decoded->model, std::move(tree));
  const auto created = create_runner(model);
  ASSERT_FALSE(created.has_value());
  EXPECT_EQ(created.error().reason, RunnerCreationFailure::Reason::NetworkInvalid);
}

// Produces count hops of 2 * bins standard normal values. The same seed gives the same vector,
// which TwoRunnersOfOneModelKeepSeparateStates relies on.
std::vector<float> hops_of_noise(std::size_t count, std::size_t bins, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> noise(0.0f, 1.0f);
  std::vector<float> values(count * 2 * bins);
  for (float& v : values) v = noise(rng);
  return values;
}

// Throws std::bad_cast if the runner is not an EnhancementRunner.
EnhancementRunner& enhancement_runner(CreatedRunner& created) {
  return dynamic_cast<EnhancementRunner&>(*created.runner);
}

TEST(FastEnhancer, HopsAfterTheFirstAllocateLockAndLeaveNothing) {
  for (const char* preset : {"tiny_causal", "tiny_lookahead", "tiny_no_blocks", "tiny_shallow_decoder"}) {
    SCOPED_TRACE(preset);
    const auto decoded = decode(preset);
    auto created = create_runner(decoded->model);
    ASSERT_TRUE(created.has_value()) << runner_creation_failure_message(created.error());
    EnhancementRunner& runner = enhancement_runner(*created);
    const std::size_t bins = runner.bins();
    std::vector<float> hops = hops_of_noise(40, bins, 3);
    // The first hop runs before the counters start, so its allocations are not counted.
    std::span<float> first(hops.data(), 2 * bins);
    EXPECT_EQ(runner.process_enhancement(first), std::nullopt);

    const testing::AllocationScope allocations;
    std::size_t locks = 0;
    std::size_t mallocs = 0;
    {
      const testing::RealtimeProbe probe;
      for (std::size_t hop = 1; hop < 40; ++hop) {
        EXPECT_EQ(runner.process_enhancement(std::span<float>(hops.data() + hop * 2 * bins, 2 * bins)), std::nullopt);
        // The reset at hop 20 falls inside the probe, so it too must not allocate or lock.
        if (hop == 20) runner.reset();
      }
      locks = probe.mutex_locks();
      mallocs = probe.allocations();
    }
    EXPECT_EQ(allocations.allocations(), 0u);
    // Malloc and lock counts are checked only where the probe can observe them.
    if (testing::RealtimeProbe::available()) {
      EXPECT_EQ(mallocs, 0u);
      EXPECT_EQ(locks, 0u);
    }
    auto& arenas = const_cast<Arenas&>(runner.storage().arenas());  // counters only
    EXPECT_EQ(arenas.stack().used(), 0u);
    EXPECT_EQ(arenas.heap().used(), 0u);
    // Hops are processed in place; for hops 1 to 39 the value at offset 2 * bins - 2 of each hop
    // must be zero afterwards.
    for (std::size_t hop = 1; hop < 40; ++hop) EXPECT_EQ(hops[hop * 2 * bins + 2 * bins - 2], 0.0f);  // Nyquist
  }
}

TEST(FastEnhancer, TwoRunnersOfOneModelKeepSeparateStates) {
  const auto decoded = decode("tiny_lookahead");
  auto busy = create_runner(decoded->model);
  auto quiet = create_runner(decoded->model);
  auto fresh = create_runner(decoded->model);
  ASSERT_TRUE(busy.has_value() && quiet.has_value() && fresh.has_value());
  const std::size_t bins = enhancement_runner(*busy).bins();
  std::vector<float> history = hops_of_noise(10, bins, 4);
  // busy processes ten hops first, so its state differs from that of the other two runners.
  for (std::size_t h = 0; h < 10; ++h) {
    (void)busy->runner->process_enhancement(std::span<float>(history.data() + h * 2 * bins, 2 * bins));
  }
  // from_quiet and from_fresh start equal and go to two runners that have seen nothing, so equal
  // results show that busy's history does not reach them. Seed 5 is used again below to give busy
  // the same hop.
  std::vector<float> from_quiet = hops_of_noise(1, bins, 5);
  std::vector<float> from_fresh = from_quiet;
  (void)quiet->runner->process_enhancement(from_quiet);
  (void)fresh->runner->process_enhancement(from_fresh);
  EXPECT_EQ(from_quiet, from_fresh);
  // The busy runner's state has moved on: the same hop gives another frame there.
  std::vector<float> from_busy = hops_of_noise(1, bins, 5);
  (void)busy->runner->process_enhancement(from_busy);
  EXPECT_NE(from_busy, from_fresh);
}

}  // namespace
}  // namespace nuv
