/*
 * Checks DeepFilterNet construction and single steps on small decoded presets. Tables remove or
 * change parts of a copied parameter tree and expect a fixed fatal message, and the ordered tables
 * also pin which check the constructor reaches first. Settings that disagree with the STFT or the
 * filterbank shapes are refused with messages that name both values. Step tests feed Gaussian
 * look-back windows and check that a speaker embedding has no effect without FiLM, that steps
 * after the first allocate nothing and leave the arenas empty, and that a window of the wrong
 * shape is rejected.
 */
#include "networks/custom_layers/dfn/deep_filter_net.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>
#include <vector>

#include "model_container/metadata/model_metadata.h"
#include "networks/dfn_models.h"
#include "support/allocation_counter.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using testing::copy_tree;
using testing::decode_preset;
using testing::FailsWith;

// Shared by every row that drops a norm record from a Conv2dNormAct.
constexpr const char* kNorm = "Conv2dNormAct is configured with a norm layer but no weights were provided";
constexpr const char* kSeparable = "Conv2dNormAct is configured with a separable layer but no weights were provided";

// One table row: a label for the trace, a change to the tree, and the message expected when that
// change is the earliest failure.
struct BuildFailure {
  const char* what;
  std::function<void(DfnTree&)> remove;
  std::string message;
};

// Applies rows i.. of the table at once: the network must report row i, the first
// failure in build order.
void expect_failures_in_build_order(const std::string& preset, const std::vector<BuildFailure>& table) {
  // Each row works on a fresh copy, so the decoded preset stays untouched for the next row and the
  // final check.
  const auto decoded = decode_preset(preset);
  const DfnTree& original = *decoded->model.network.tree_if<DfnTree>();
  const StftConfig transform = stft_config(decoded->model.metadata);
  for (std::size_t i = 0; i < table.size(); ++i) {
    SCOPED_TRACE(table[i].what);
    auto tree = copy_tree(original);
    // Row i also carries every later row's change; reporting row i's message proves its check runs
    // before theirs. For example, at i = 2 the GRU, decoder and VAD removals are also applied, yet
    // the spec embedding message must appear.
    for (std::size_t j = i; j < table.size(); ++j) table[j].remove(*tree);
    EXPECT_THAT([&] { DeepFilterNet(tree->config, tree->params, transform); }, FailsWith(table[i].message));
  }
  // With no changes, the same copy path has to build without failing.
  auto tree = copy_tree(original);
  EXPECT_NO_THROW(DeepFilterNet(tree->config, tree->params, transform));
}

TEST(DeepFilterNet, EachMissingRecordFailsWithItsMessageInBuildOrder) {
  expect_failures_in_build_order(
      "tiny_vad",
      {
          {"encoder erb block 0 norm", [](DfnTree& t) { t.params.encoder.erb_blocks[0].norm.reset(); }, kNorm},
          {"encoder spec block 1 norm", [](DfnTree& t) { t.params.encoder.spec_blocks[1].norm.reset(); }, kNorm},
          {"encoder spec embedding group 1", [](DfnTree& t) { t.params.encoder.spec_embedding.layers[1].reset(); },
           "Params should exist"},
          {"encoder GRU layer 0", [](DfnTree& t) { t.params.encoder.gru.gru.layers[0].reset(); },
           "GruParams missing layer parameters"},
          {"transposed up-sampling", [](DfnTree& t) { t.config.upsample = UpsampleConv::Transposed; },
           "not implemented: Transposed upsampling convolution not supported yet"},
          {"ERB decoder GRU output layer", [](DfnTree& t) { t.params.erb_decoder.gru.output_layer.reset(); },
           "SqueezedGru is configured with an output layer but no weights were provided"},
          {"skip3 norm", [](DfnTree& t) { t.params.erb_decoder.skip3.norm.reset(); }, kNorm},
          {"skip0 norm", [](DfnTree& t) { t.params.erb_decoder.skip0.norm.reset(); }, kNorm},
          {"level3 norm", [](DfnTree& t) { t.params.erb_decoder.level3.norm.reset(); }, kNorm},
          {"level1 norm", [](DfnTree& t) { t.params.erb_decoder.level1.norm.reset(); }, kNorm},
          {"level2 norm", [](DfnTree& t) { t.params.erb_decoder.level2.norm.reset(); }, kNorm},
          {"mask norm", [](DfnTree& t) { t.params.erb_decoder.mask.norm.reset(); }, kNorm},
          {"DF skip norm", [](DfnTree& t) { t.params.df_decoder.skip.norm.reset(); }, kNorm},
          {"DF GRU layer 1 hidden bias", [](DfnTree& t) { t.params.df_decoder.gru.gru.layers[1]->bias_hh.reset(); },
           "GRU layer was configured with bias but no hidden-hidden bias was provided"},
          {"DF coefficient group 0", [](DfnTree& t) { t.params.df_decoder.coef_layer.layers[0].reset(); },
           "Params should exist"},
          {"VAD head", [](DfnTree& t) { t.params.vad_decoder.reset(); }, "Expected VAD decoder params"},
          {"VAD extra block 0",
           [](DfnTree& t) {
             // By this row the VAD head row has already reset vad_decoder, so the guard avoids
             // reaching through an empty optional.
             if (t.params.vad_decoder) t.params.vad_decoder->extra_blocks[0].reset();
           },
           "Params should exist"},
          {"conditioner",
           [](DfnTree& t) {
             // Turning on speaker fusion makes the network expect conditioner params, so removing
             // them becomes a failure.
             t.config.speaker_fusion = SpeakerFusionConfig{8, 6, 5};
             t.params.conditioner.reset();
           },
           "Expected conditioner params"},
          {"zero hop", [](DfnTree& t) { t.config.hop_size = 0; }, "Dfn settings need a non-zero fft_size and hop_size"},
      });
}

TEST(DeepFilterNet, SeparableUpsamplingNeedsItsPointwiseWeightsBeforeItsNorms) {
  expect_failures_in_build_order(
      "tiny_separable",
      {
          {"level1 1x1", [](DfnTree& t) { t.params.erb_decoder.level1.separable.reset(); }, kSeparable},
          {"level1 norm", [](DfnTree& t) { t.params.erb_decoder.level1.norm.reset(); }, kNorm},
          {"level2 1x1", [](DfnTree& t) { t.params.erb_decoder.level2.separable.reset(); }, kSeparable},
          {"level2 norm", [](DfnTree& t) { t.params.erb_decoder.level2.norm.reset(); }, kNorm},
      });
}

TEST(DeepFilterNet, SettingsThatDoNotFitTheTransformOrTheFilterbanksAreRefused) {
  const auto decoded = decode_preset("tiny_plain");
  const DfnTree& original = *decoded->model.network.tree_if<DfnTree>();
  const StftConfig transform = stft_config(decoded->model.metadata);
  struct Case {
    const char* what;
    std::function<void(DfnTree&)> change;
    std::string message;
  };
  // The messages show the tiny_plain settings: fft 32, hop 16, 17 bins, 8 ERB bands, a 3-frame
  // window with 1 frame ahead, and an embedding size of 8.
  const std::vector<Case> cases{
      {"fft size", [](DfnTree& t) { t.config.fft_size = 64; },
       "Dfn settings do not fit the model's transform: fft_size 64 and hop_size 16 against 32 and 16"},
      {"zero fft", [](DfnTree& t) { t.config.fft_size = 0; }, "Dfn settings need a non-zero fft_size and hop_size"},
      {"E not a multiple of 4", [](DfnTree& t) { t.config.erb_bands = 6; },
       "Dfn erb_bands must be a multiple of 4 between 4 and the 17 bins; found 6"},
      {"K beyond F", [](DfnTree& t) { t.config.filter_bins = 18; },
       "Dfn filter_bins must lie between 1 and the 17 bins; found 18"},
      {"look-ahead beyond the window", [](DfnTree& t) { t.config.window_lookahead = 3; },
       "Dfn window_lookahead must be below window_frames; found 3 and 3"},
      {"input look-ahead beyond the window's", [](DfnTree& t) { t.config.input_lookahead = 2; },
       "Dfn feature window lies outside the look-back window: input_lookahead 2, input kernel 3 frames, window 3 "
       "frames with 1 ahead"},
      {"filterbank rows",
       [](DfnTree& t) {
         // Keeping 16 of the 17 bin rows breaks the [bins, erb_bands] shape.
         t.params.erb_filterbank = t.params.erb_filterbank.slice({{0, 16}, {0, 8}});
       },
       "Dfn erb_filterbank must be [17, 8]; found [16, 8]"},
      {"inverse filterbank bins",
       [](DfnTree& t) {
         t.params.inverse_filterbank = t.params.inverse_filterbank.slice({{0, 8}, {0, 16}});
       },
       "Dfn inverse_filterbank must be [8, 17]; found [8, 16]"},
      {"FiLM width other than H",
       [](DfnTree& t) {
         // A conditioner record is supplied so that construction reaches the width check rather
         // than the missing-conditioner check.
         t.config.speaker_fusion = SpeakerFusionConfig{4, 6, 5};
         t.params.conditioner = FilmFusionParams{{t.params.df_decoder.skip.conv.weight.view(), std::nullopt},
                                                 {t.params.df_decoder.skip.conv.weight.view(), std::nullopt}};
       },
       "Dfn speaker_fusion feature_size must equal embedding_size: 4 against 8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto tree = copy_tree(original);
    c.change(*tree);
    EXPECT_THAT([&] { DeepFilterNet(tree->config, tree->params, transform); }, FailsWith(c.message));
  }
}

// One silent-then-noisy window per hop, as the runner's look-back buffer holds it.
std::vector<float> windows(std::size_t count, std::size_t elements) {
  // A fixed seed makes every run see the same values; window i occupies elements [i·elements, (i +
  // 1)·elements).
  std::mt19937 rng(3);
  std::normal_distribution<float> noise(0.0f, 2.0f);
  std::vector<float> values(count * elements);
  for (float& v : values) v = noise(rng);
  return values;
}

TEST(DeepFilterNet, ASpeakerEmbeddingChangesNothingWithoutFilm) {
  const auto decoded = decode_preset("tiny_plain");
  const DfnTree& tree = *decoded->model.network.tree_if<DfnTree>();
  const StftConfig transform = stft_config(decoded->model.metadata);
  // Two separate networks from the same records, so any state they carry between hops advances in
  // step.
  DeepFilterNet plain(tree.config, tree.params, transform);
  DeepFilterNet given(tree.config, tree.params, transform);
  auto arenas = Arenas::create_or_fatal(4096, 1 << 16, 1 << 16);
  const std::size_t bins = transform.bin_count();
  const std::size_t frames = tree.config.window_frames;
  std::vector<float> inputs = windows(8, 2 * bins * frames);
  for (std::size_t hop = 0; hop < 8; ++hop) {
    const Tensor window =
        Tensor::borrow(inputs.data() + hop * 2 * bins * frames, 2 * bins * frames, {1, 2, bins, frames});
    DfnOutput a = plain.forward(*arenas, window);
    std::vector<float> speaker(6, 0.5f);
    // tiny_plain has no FiLM, so this six-value embedding must leave the output bit-for-bit equal.
    DfnOutput b = given.forward(*arenas, window, Tensor::borrow(speaker.data(), 6, {1, 6}));
    // The spectrum holds 2 × bins values, one pair per bin.
    ASSERT_EQ(a.spectrum.element_count(), 2 * bins);
    for (std::size_t i = 0; i < 2 * bins; ++i) EXPECT_EQ(a.spectrum.data()[i], b.spectrum.data()[i]);
    EXPECT_FALSE(a.vad.has_value());
    b.spectrum.release();
    a.spectrum.release();
  }
}

TEST(DeepFilterNet, AStepAllocatesNothingAndLeavesTheArenasEmpty) {
  // Presets with a VAD head, with FiLM and with separable up-sampling, so each optional path is
  // stepped.
  for (const char* preset : {"tiny_vad", "tiny_film", "tiny_separable"}) {
    SCOPED_TRACE(preset);
    const auto decoded = decode_preset(preset);
    const DfnTree& tree = *decoded->model.network.tree_if<DfnTree>();
    const StftConfig transform = stft_config(decoded->model.metadata);
    DeepFilterNet network(tree.config, tree.params, transform);
    auto arenas = Arenas::create_or_fatal(4096, 1 << 16, 1 << 16);
    const std::size_t elements = 2 * transform.bin_count() * tree.config.window_frames;
    std::vector<float> inputs = windows(4, elements);
    std::vector<float> speaker(6, 0.25f);
    // An embedding is passed only when the network reports a non-zero embedding size.
    const auto speaker_of = [&]() -> OptionalTensor {
      if (!network.speaker_embedding_size()) return std::nullopt;
      return Tensor::borrow(speaker.data(), speaker.size(), {1, speaker.size()});
    };
    {
      // The first step may allocate; its output is freed at the end of this block, before counting
      // starts.
      DfnOutput first = network.forward(
          *arenas, Tensor::borrow(inputs.data(), elements, {1, 2, transform.bin_count(), tree.config.window_frames}),
          speaker_of());
    }
    const nuv::testing::AllocationScope allocations;
    for (std::size_t hop = 1; hop < 4; ++hop) {
      const Tensor window = Tensor::borrow(inputs.data() + hop * elements, elements,
                                           {1, 2, transform.bin_count(), tree.config.window_frames});
      DfnOutput out = network.forward(*arenas, window, speaker_of());
      EXPECT_EQ(out.vad.has_value(), network.has_vad_head());
      // The VAD tensor and the spectrum are both given back, so both arenas are back at zero
      // before the next hop.
      drop(out.vad);
      out.spectrum.release();
      EXPECT_EQ(arenas->stack().used(), 0u);
      EXPECT_EQ(arenas->heap().used(), 0u);
    }
    EXPECT_EQ(allocations.allocations(), 0u);
  }
}

TEST(DeepFilterNet, TheWindowMustHaveTheModelsShape) {
  const auto decoded = decode_preset("tiny_plain");
  const DfnTree& tree = *decoded->model.network.tree_if<DfnTree>();
  DeepFilterNet network(tree.config, tree.params, stft_config(decoded->model.metadata));
  auto arenas = Arenas::create_or_fatal(4096, 1 << 16, 1 << 16);
  // Four frames against the expected three, so the shape check fails.
  std::vector<float> values(2 * 17 * 4);
  EXPECT_THAT(
      [&] {
        static_cast<void>(network.forward(*arenas, Tensor::borrow(values.data(), values.size(), {1, 2, 17, 4})));
      },
      FailsWith("the network expects a look-back window of [1, 2, 17, 3]"));
  // The failure leaves nothing on the stack.
  EXPECT_EQ(arenas->stack().used(), 0u);
}

}  // namespace
}  // namespace nuv
