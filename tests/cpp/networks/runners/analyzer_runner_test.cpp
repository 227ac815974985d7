/*
 * Tests the analyzer runner that create_runner builds from analysis presets: it takes a window of
 * complex spectrogram frames and returns AnalysisScores. The tests check each preset's bins,
 * window and minimum frame counts, and that repeated analyses are deterministic and
 * allocation-free. They also check that a trailing partial frame is dropped and an overlong window
 * fails. Finally, create_runner must refuse trees whose settings or records cannot run, with the
 * failing step's message.
 */
#include "networks/runners/analyzer_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "networks/analysis_models.h"
#include "networks/runners/runner_factory.h"
#include "support/allocation_counter.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using testing::FailsWith;

// A window of `frames` frames of F complex values, varied so that no two bins agree.
std::vector<float> test_window(std::size_t frames, std::size_t bins, int seed = 0) {
  // Two floats per bin, frames × bins × 2 in all.
  std::vector<float> window(2 * frames * bins);
  for (std::size_t i = 0; i < window.size(); ++i) {
    // A sine of the index, shifted by the seed and scaled by 1 to 7 from i % 7, so every value
    // differs and each seed gives another window.
    window[i] = std::sin(0.37f * static_cast<float>(i) + static_cast<float>(seed)) * (1.0f + static_cast<float>(i % 7));
  }
  return window;
}

// A head cut down to its first `outputs` outputs: the setting and views of the
// output projection's first columns.
void narrow_head(std::size_t& setting, AttentionPoolParams& head, std::size_t outputs) {
  // The slice keeps every row and only the first `outputs` columns of the weight, plus the
  // matching bias entries. For example, outputs 2 leaves two columns.
  setting = outputs;
  LinearParams& projection = head.output_projection;
  const auto width = static_cast<std::int64_t>(outputs);
  projection.weight = projection.weight.slice({{0, kOpenEnd}, {0, width}});
  if (projection.bias) projection.bias = projection.bias->slice({{0, width}});
}

struct PresetRow {
  const char* preset;
  LoadedModel loaded;
  std::size_t bins;
  std::size_t window_frames;
  std::size_t min_frames;
};

// Two Sorvant and two Unet presets, each with the counts its runner must report. The input buffer
// holds bins × window frames values, e.g. 17 × 20 = 340.
const PresetRow kPresets[] = {
    {"tiny_sorvant", LoadedModel::SorvantCrnn, 17, 20, 8},
    {"tiny_sorvant_one_segment", LoadedModel::SorvantCrnn, 17, 6, 2},
    {"tiny_unet", LoadedModel::LumeqUnet, 17, 16, 8},
    {"tiny_unet_three_stages", LoadedModel::LumeqUnet, 33, 24, 8},
};

TEST(AnalyzerRunner, TheFactoryMakesItWithTheAnalysisWindow) {
  for (const PresetRow& row : kPresets) {
    SCOPED_TRACE(row.preset);
    const auto decoded = testing::decode_preset(row.preset, "analysis");
    auto created = create_runner(decoded->model);
    ASSERT_TRUE(created) << runner_creation_failure_message(created.error());
    EXPECT_EQ(created->kind, RunnerKind::Analyzer);
    // A reference dynamic_cast throws std::bad_cast if the factory built another runner type.
    const auto& runner = dynamic_cast<const AnalyzerRunner&>(*created->runner);
    EXPECT_EQ(runner.storage().kind(), row.loaded);
    EXPECT_EQ(runner.bins(), row.bins);
    EXPECT_EQ(runner.window_frames(), row.window_frames);
    EXPECT_EQ(runner.min_frames(), row.min_frames);
    EXPECT_EQ(runner.storage().input().size(), row.bins * row.window_frames);
  }
}

// Identical windows give identical scores (the GRU state is zeroed per call, also
// after another window), the caller's window is left as it was, nothing is allocated
// after the first analysis and the arenas are empty after each.
TEST(AnalyzerRunner, AnalysesRepeatLeaveTheWindowAloneAndAllocateNothing) {
  for (const PresetRow& row : kPresets) {
    SCOPED_TRACE(row.preset);
    const auto decoded = testing::decode_preset(row.preset, "analysis");
    auto created = create_runner(decoded->model);
    ASSERT_TRUE(created);
    ModelRunner& runner = *created->runner;
    // The const_cast is only used to read the arenas' used() counts.
    auto& arenas = const_cast<Arenas&>(dynamic_cast<const AnalyzerRunner&>(runner).storage().arenas());
    const std::vector<float> window = test_window(row.window_frames, row.bins);
    const std::vector<float> other = test_window(row.window_frames, row.bins, 5);
    const std::vector<float> original = window;

    // The first analysis runs outside the allocation scope, so any allocation it makes is not
    // counted.
    const AnalysisScores first = runner.process_analysis(window);
    AnalysisScores again{};
    AnalysisScores after_reset{};
    {
      const testing::AllocationScope allocations;
      // Analysing a different window first shows that no state from one call carries into the
      // next.
      static_cast<void>(runner.process_analysis(other));
      again = runner.process_analysis(window);
      EXPECT_EQ(arenas.stack().used(), 0u);
      EXPECT_EQ(arenas.heap().used(), 0u);
      runner.reset();
      after_reset = runner.process_analysis(window);
      EXPECT_EQ(allocations.allocations(), 0u);
    }
    // The runner must not write into the caller's window.
    EXPECT_EQ(window, original);
    for (std::size_t i = 0; i < first.size(); ++i) {
      EXPECT_TRUE(std::isfinite(first[i])) << i;
      EXPECT_EQ(again[i], first[i]) << i;
      EXPECT_EQ(after_reset[i], first[i]) << i;
    }
  }
}

TEST(AnalyzerRunner, ATrailingPartialFrameIsIgnoredAndAnOverlongWindowRefused) {
  const auto decoded = testing::decode_preset("tiny_sorvant", "analysis");
  auto created = create_runner(decoded->model);
  ASSERT_TRUE(created);
  ModelRunner& runner = *created->runner;
  // 13 frames of 17 bins are 442 floats; the 5 extra floats fall short of the 34 a frame needs.
  const std::vector<float> window = test_window(13, 17);
  std::vector<float> longer = window;
  longer.insert(longer.end(), {1.0f, 2.0f, 3.0f, 4.0f, 5.0f});  // two values and a half of a third
  const AnalysisScores whole = runner.process_analysis(window);
  const AnalysisScores partial = runner.process_analysis(longer);
  for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(partial[i], whole[i]) << i;

  // 21 frames exceed the 20-frame window, whose input holds 17 × 20 = 340 values.
  const std::vector<float> overlong = test_window(21, 17);
  EXPECT_THAT([&] { static_cast<void>(runner.process_analysis(overlong)); },
              FailsWith("index out of bounds: the len is 340 but the index is 356"));
  // A refused call leaves the runner usable.
  const AnalysisScores after = runner.process_analysis(window);
  for (std::size_t i = 0; i < whole.size(); ++i) EXPECT_EQ(after[i], whole[i]) << i;
}

// create_runner on `base` with a copy of `tree` changed by `change` refuses the
// network with `message`.
template <class Tree, class Change>
void expect_refused(const DecodedModel& base, const Tree& tree, const char* name, const Change& change,
                    const std::string& message) {
  SCOPED_TRACE(name);
  auto changed = testing::copy_tree(tree);
  change(*changed);
  const DecodedModel model = testing::with_tree(base, std::move(changed));
  auto created = create_runner(model);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().reason, RunnerCreationFailure::Reason::NetworkInvalid);
  EXPECT_EQ(runner_creation_failure_message(created.error()), message);
}

// Models whose network cannot be built, or cannot run on its window, are refused
// by create_runner with the construction's or the trial analysis's message.
TEST(AnalyzerRunner, ModelsThatCannotRunAreRefusedAtCreation) {
  const auto sorvant = testing::decode_preset("tiny_sorvant", "analysis");
  const auto unet = testing::decode_preset("tiny_unet", "analysis");
  // Both presets are known to hold these tree types, so tree_if is dereferenced without a check.
  const auto& sorvant_tree = *sorvant->model.network.tree_if<SorvantCrnnTree>();
  const auto& unet_tree = *unet->model.network.tree_if<LumeqUnetTree>();
  using SorvantChange = std::function<void(SorvantCrnnTree&)>;
  using UnetChange = std::function<void(LumeqUnetTree&)>;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();
  const std::string temperature = "Attention pooling temperature must be finite and above 0";

  struct SorvantCase {
    const char* name;
    SorvantChange change;
    std::string message;
  };
  // Each case changes one setting or removes one record. The expected message is whatever the
  // network's construction or the runner's trial analysis reports.
  const std::vector<SorvantCase> sorvant_cases = {
      {"temperature 0", [](auto& t) { t.config.head1.temperature = 0.0f; }, temperature},
      {"temperature -1", [](auto& t) { t.config.head2.temperature = -1.0f; }, temperature},
      {"temperature NaN", [nan](auto& t) { t.config.head1.temperature = nan; }, temperature},
      {"temperature inf", [inf](auto& t) { t.config.head2.temperature = inf; }, temperature},
      {"hidden sizes not a prefix",
       [](auto& t) {
         // A present size follows an absent one.
         t.config.head2.hidden_sizes = {5, std::nullopt, 3};
       },
       "Expected layer config"},
      {"hidden layer without its record", [](auto& t) { t.params.head2.hidden_layers[1].reset(); }, "Expected params"},
      {"missing GRU layer", [](auto& t) { t.params.gru.layers[1].reset(); }, "GruParams missing layer parameters"},
      {"missing input-hidden bias", [](auto& t) { t.params.gru.layers[0]->bias_ih.reset(); },
       "GRU layer was configured with bias but no input-hidden bias was provided"},
      {"missing hidden-hidden bias", [](auto& t) { t.params.gru.layers[1]->bias_hh.reset(); },
       "GRU layer was configured with bias but no hidden-hidden bias was provided"},
      {"zero hop beyond one segment", [](auto& t) { t.config.segment_hop = 0; }, "attempt to divide by zero"},
      {"first head of two outputs", [](auto& t) { narrow_head(t.config.head1_outputs, t.params.head1, 2); },
       "index out of bounds: the len is 2 but the index is 2"},
      {"second head of six outputs", [](auto& t) { narrow_head(t.config.head2_outputs, t.params.head2, 6); },
       "index out of bounds: the len is 6 but the index is 6"},
      {"segments of no frames", [](auto& t) { t.config.segment_frames = 0; },
       "Conv2D kernel spanning 3 positions is larger than the padded input of 2"},
      {"GRU of no hidden units", [](auto& t) { t.config.gru_hidden = 0; },
       "index out of bounds: the len is 0 but the index is 0"},
      {"pooled size that does not fit the GRU", [](auto& t) { t.config.pool3_size[0] = 1; },
       "matmul operands do not match: 1 x 5 times 10 x 18 into 1 x 18"},
  };
  for (const SorvantCase& c : sorvant_cases) expect_refused(sorvant->model, sorvant_tree, c.name, c.change, c.message);

  struct UnetCase {
    const char* name;
    UnetChange change;
    std::string message;
  };
  // The Unet cases cover a missing stage, zero channels, too many stages, a bad temperature and an
  // FFT size that no longer matches the projection's input width.
  const std::vector<UnetCase> unet_cases = {
      {"stage 1 absent", [](auto& t) { t.params.stages[1].reset(); }, "Expected encoder stage params"},
      {"no base channels", [](auto& t) { t.config.base_channels = 0; },
       "Conv2D weight must be a contiguous [0, 9] matrix"},
      {"four stages", [](auto& t) { t.config.num_stages = 4; }, "LumeqUnet has at most 3 encoder stages"},
      {"temperature 0", [](auto& t) { t.config.head2.temperature = 0.0f; }, temperature},
      {"projection width of another transform", [](auto& t) { t.config.fft_size = 64; },
       "linear layer expects 8 input features, got 4"},
  };
  for (const UnetCase& c : unet_cases) expect_refused(unet->model, unet_tree, c.name, c.change, c.message);
}

}  // namespace
}  // namespace nuv
