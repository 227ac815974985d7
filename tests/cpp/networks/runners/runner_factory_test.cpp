/*
 * Tests the runner factory. find_runner_recipe's table maps a (metadata kind, network kind) pair
 * to a loaded model, runner kind and input layout, and create_runner turns a decoded model into a
 * runner or a typed failure. The tests pin down the order of refusals. An unsupported pair fails
 * before anything is allocated, and an oversize look-back window before storage is made.
 * Impossible arena sizes give StorageUnavailable, and bad records, shapes or too-small arenas give
 * NetworkInvalid at creation. Some cases start from container bytes or decoded presets to reach
 * the same path from file data.
 */
#include "networks/runners/runner_factory.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "model_container/container/container_reader.h"
#include "networks/decoded_models.h"
#include "networks/dfn_models.h"
#include "networks/runners/enhancement_runner.h"
#include "support/allocation_counter.h"
#include "support/model_file_builder.h"

namespace nuv {
namespace {

using nuv::testing::metadata_of_kind;
using nuv::testing::passthrough_model;
using Reason = RunnerCreationFailure::Reason;

// Largest 64-bit value, used for sizes that can never be allocated.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// All six metadata kinds and all seven network kinds, 42 pairs, which the table test walks in
// full.
constexpr ModelMetadataKind kMetadataKinds[] = {
    ModelMetadataKind::Enhancement, ModelMetadataKind::TseEnhancement,     ModelMetadataKind::Vad,
    ModelMetadataKind::Analysis,    ModelMetadataKind::DefaultEnhancement, ModelMetadataKind::Enrollment};
constexpr ModelNetworkKind kNetworkKinds[] = {
    ModelNetworkKind::SorvantCrnn,  ModelNetworkKind::Passthrough, ModelNetworkKind::Dfn,    ModelNetworkKind::DfnVad,
    ModelNetworkKind::FastEnhancer, ModelNetworkKind::LumeqUnet,   ModelNetworkKind::TitaNet};

// The accepted pairs, row by row: (metadata kinds, network) -> (loaded model, runner, input layout).
struct AcceptedRow {
  // One row can serve several metadata kinds that share the same network and results.
  std::vector<ModelMetadataKind> metadata;
  ModelNetworkKind network;
  LoadedModel loaded;
  RunnerKind runner;
  InputLayout input;
};
// Eight rows but eleven accepted pairs: the Dfn, FastEnhancer and Passthrough rows each take two
// metadata kinds, so 3·2 + 5 = 11.
const std::vector<AcceptedRow> kAcceptedRows = {
    {{ModelMetadataKind::Enhancement, ModelMetadataKind::DefaultEnhancement},
     ModelNetworkKind::Dfn,
     LoadedModel::Dfn,
     RunnerKind::Enhancement,
     InputLayout::LookBack},
    {{ModelMetadataKind::Enhancement, ModelMetadataKind::DefaultEnhancement},
     ModelNetworkKind::FastEnhancer,
     LoadedModel::FastEnhancer,
     RunnerKind::Enhancement,
     InputLayout::LookBack},
    {{ModelMetadataKind::Enhancement, ModelMetadataKind::DefaultEnhancement},
     ModelNetworkKind::Passthrough,
     LoadedModel::Passthrough,
     RunnerKind::Enhancement,
     InputLayout::None},
    {{ModelMetadataKind::TseEnhancement},
     ModelNetworkKind::Dfn,
     LoadedModel::Dfn,
     RunnerKind::TseEnhancement,
     InputLayout::LookBack},
    {{ModelMetadataKind::Vad}, ModelNetworkKind::DfnVad, LoadedModel::DfnVad, RunnerKind::Vad, InputLayout::LookBack},
    {{ModelMetadataKind::Analysis},
     ModelNetworkKind::SorvantCrnn,
     LoadedModel::SorvantCrnn,
     RunnerKind::Analyzer,
     InputLayout::AnalysisWindow},
    {{ModelMetadataKind::Analysis},
     ModelNetworkKind::LumeqUnet,
     LoadedModel::LumeqUnet,
     RunnerKind::Analyzer,
     InputLayout::AnalysisWindow},
    {{ModelMetadataKind::Enrollment},
     ModelNetworkKind::TitaNet,
     LoadedModel::TitaNet,
     RunnerKind::Enrollment,
     InputLayout::EnrollmentFrames},
};

// Every accepted pair must give a recipe matching its row, and every other pair of the 42 must
// give null.
TEST(RunnerFactory, TheEightRowsAreAcceptedAndEveryOtherPairIsRefused) {
  std::set<std::pair<ModelMetadataKind, ModelNetworkKind>> accepted;
  for (const auto& row : kAcceptedRows) {
    for (const auto metadata : row.metadata) {
      const RunnerRecipe* recipe = find_runner_recipe(metadata, row.network);
      ASSERT_NE(recipe, nullptr) << static_cast<int>(metadata) << "/" << static_cast<int>(row.network);
      EXPECT_EQ(recipe->loaded, row.loaded);
      EXPECT_EQ(recipe->runner, row.runner);
      EXPECT_EQ(recipe->input, row.input);
      accepted.emplace(metadata, row.network);
    }
  }
  std::size_t refused = 0;
  for (const auto metadata : kMetadataKinds) {
    for (const auto network : kNetworkKinds) {
      // Accepted pairs are skipped so only the rest are checked for null.
      if (accepted.count({metadata, network}) != 0) continue;
      EXPECT_EQ(find_runner_recipe(metadata, network), nullptr)
          << static_cast<int>(metadata) << "/" << static_cast<int>(network);
      ++refused;
    }
  }
  EXPECT_EQ(accepted.size(), 11u);
  // 42 − 11 = 31 refusals; an extra entry in the table would change both counts.
  EXPECT_EQ(refused, 6u * 7u - 11u);
}

// Each refused pair shares one kind with an accepted row, so the table must key on the pair, not
// either kind alone.
TEST(RunnerFactory, TheNamedRefusalsAreNotInTheTable) {
  EXPECT_EQ(find_runner_recipe(ModelMetadataKind::Vad, ModelNetworkKind::Dfn), nullptr);
  EXPECT_EQ(find_runner_recipe(ModelMetadataKind::TseEnhancement, ModelNetworkKind::Passthrough), nullptr);
  EXPECT_EQ(find_runner_recipe(ModelMetadataKind::TseEnhancement, ModelNetworkKind::FastEnhancer), nullptr);
  EXPECT_EQ(find_runner_recipe(ModelMetadataKind::Vad, ModelNetworkKind::Passthrough), nullptr);
  EXPECT_EQ(find_runner_recipe(ModelMetadataKind::Enrollment, ModelNetworkKind::Dfn), nullptr);
  EXPECT_EQ(find_runner_recipe(ModelMetadataKind::Analysis, ModelNetworkKind::TitaNet), nullptr);
}

TEST(RunnerFactory, RefusedPairsFailAsNotSupportedBeforeAnythingIsAllocated) {
  // Passthrough is accepted only with Enhancement and DefaultEnhancement, so these four metadata
  // kinds all form refused pairs.
  for (const auto metadata : {ModelMetadataKind::TseEnhancement, ModelMetadataKind::Vad, ModelMetadataKind::Analysis,
                              ModelMetadataKind::Enrollment}) {
    // Sizes that could not be allocated: the refusal must come first.
    const DecodedModel model = passthrough_model(metadata_of_kind(metadata), kMax, kMax, kMax);
    nuv::testing::AllocationScope scope;
    auto created = create_runner(model);
    // Read before the assertions so allocations made by a failing assertion are not counted.
    const std::size_t allocations = scope.allocations();
    ASSERT_FALSE(created) << static_cast<int>(metadata);
    EXPECT_EQ(created.error().reason, Reason::NotSupported);
    // No storage failure is attached because nothing was built.
    EXPECT_EQ(created.error().storage, std::nullopt);
    EXPECT_EQ(allocations, 0u) << static_cast<int>(metadata);
    EXPECT_EQ(runner_creation_failure_message(created.error()), "model type not supported");
  }
}

TEST(RunnerFactory, BinCountAndInputLengthFollowTheMetadata) {
  struct Case {
    ModelMetadataKind metadata;
    std::size_t fft_size;
    std::size_t bins;
  };
  // Bins are fft_size/2 + 1 with integer division: 512 gives 257, 960 gives 481, 15 gives 8;
  // DefaultEnhancement gives 481 with fft_size 0.
  for (const Case c :
       {Case{ModelMetadataKind::DefaultEnhancement, 0, 481}, Case{ModelMetadataKind::Enhancement, 512, 257},
        Case{ModelMetadataKind::Enhancement, 960, 481}, Case{ModelMetadataKind::Enhancement, 15, 8}}) {
    const DecodedModel model = passthrough_model(metadata_of_kind(c.metadata, c.fft_size));
    auto created = create_runner(model);
    ASSERT_TRUE(created);
    ASSERT_EQ(created->kind, RunnerKind::Enhancement);
    const auto& runner = dynamic_cast<const EnhancementRunner&>(*created->runner);
    EXPECT_EQ(runner.bins(), c.bins);
    // Passthrough has no look-back window, so zero frames.
    EXPECT_EQ(runner.frames(), 0u);
    EXPECT_EQ(runner.storage().kind(), LoadedModel::Passthrough);
    EXPECT_EQ(runner.storage().input().size(), 1u);  // N = 0 still gives one element
  }
}

TEST(RunnerFactory, InputLengthsOfEachLayoutAreChecked) {
  // None needs no buffer whatever the bins and frames.
  EXPECT_EQ(input_buffer_length(InputLayout::None, 481, 7), 0u);
  // LookBack is 2·bins·frames: 2·257·5 = 2570.
  EXPECT_EQ(input_buffer_length(InputLayout::LookBack, 257, 5), 2570u);
  // AnalysisWindow has no factor of two: 257·100 = 25700.
  EXPECT_EQ(input_buffer_length(InputLayout::AnalysisWindow, 257, 100), 25700u);
  // EnrollmentFrames keeps both parts: 2·257·10 = 5140.
  EXPECT_EQ(input_buffer_length(InputLayout::EnrollmentFrames, 257, 10), 5140u);
  const std::size_t half = std::size_t{1} << 32;
  // 2·2^32·2^31 = 2^64 overflows, so nullopt; the other layouts overflow at 2^32·2^32 and beyond.
  EXPECT_EQ(input_buffer_length(InputLayout::LookBack, half, half / 2), std::nullopt);
  EXPECT_EQ(input_buffer_length(InputLayout::AnalysisWindow, half, half), std::nullopt);
  EXPECT_EQ(input_buffer_length(InputLayout::EnrollmentFrames, half, half), std::nullopt);
}

// Arena sizes in state, stack, heap order, with the arena error create_runner must report for
// them.
struct ArenaSizeCase {
  std::uint64_t state, stack, heap;
  ArenaError error;
};

TEST(RunnerFactory, ArenaSizesNearTwoTo64FailAsUnavailableStorage) {
  // kMax and kMax − 1 cannot be rounded up to a multiple of 64 within 64 bits; two sizes of kMax/2
  // + 1 add to kMax + 1; each case checks its exact error kind, not just failure.
  for (const ArenaSizeCase c :
       {ArenaSizeCase{kMax, 0, 0, ArenaError::InvalidAlign}, ArenaSizeCase{0, kMax - 1, 0, ArenaError::InvalidAlign},
        ArenaSizeCase{kMax / 2 + 1, kMax / 2 + 1, 0, ArenaError::TooManyElements},
        ArenaSizeCase{0, 64, kMax - 64, ArenaError::TooManyElements},
        ArenaSizeCase{0, 0, kMax / 2 - 62, ArenaError::InvalidAlign}}) {
    const DecodedModel model =
        passthrough_model(metadata_of_kind(ModelMetadataKind::DefaultEnhancement), c.state, c.stack, c.heap);
    auto created = create_runner(model);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().reason, Reason::StorageUnavailable);
    ASSERT_TRUE(created.error().storage.has_value());
    EXPECT_EQ(created.error().storage->part, StorageFailure::Part::ArenaBlock);
    EXPECT_EQ(created.error().storage->error, c.error) << c.state << " " << c.stack << " " << c.heap;
    // The message is fixed text followed by arena_error_name of the reported error.
    EXPECT_EQ(runner_creation_failure_message(created.error()),
              std::string("Failed to create arenas: ") + arena_error_name(c.error));
  }
}

// A Passthrough container with these arena sizes, as a model file states them.
std::vector<std::byte> container_with_arena_sizes(std::uint64_t state, std::uint64_t stack, std::uint64_t heap) {
  nuv::testing::ByteWriter section;
  // Section fields in the order the reader takes them: id string, state, stack and heap arena
  // sizes as varints, then two further varints.
  section.string("huge-arenas").varint(state).varint(stack).varint(heap).varint(1).varint(4);
  return nuv::testing::assemble_container(section.bytes());
}

TEST(RunnerFactory, AModelFileWithArenaSizesAboveTheBoundDoesNotLoad) {
  // 256 MiB (256·2^20 bytes); this exact size must load, one byte more in any arena must not.
  constexpr std::uint64_t kBound = std::uint64_t{256} << 20;
  for (const auto& sizes :
       {std::array<std::uint64_t, 3>{kMax, kMax, kMax}, {kBound + 1, 0, 0}, {0, kBound + 1, 0}, {0, 0, kBound + 1}}) {
    const nuv::testing::AlignedBytes file(container_with_arena_sizes(sizes[0], sizes[1], sizes[2]));
    EXPECT_FALSE(deserialize_model_container(file.data(), file.size()));
  }
  const nuv::testing::AlignedBytes at_bound(container_with_arena_sizes(kBound, kBound, kBound));
  auto model = deserialize_model_container(at_bound.data(), at_bound.size());
  ASSERT_TRUE(model);
  // The three sizes are equal here, so reading back the heap is enough to show the bound passes
  // unchanged.
  EXPECT_EQ(model->heap_arena_size, kBound);
}

TEST(RunnerFactory, AModelFileWithModestArenaSizesMakesARunnerWithThoseArenas) {
  const nuv::testing::AlignedBytes file(container_with_arena_sizes(10, 100, 50));
  auto model = deserialize_model_container(file.data(), file.size());
  ASSERT_TRUE(model);
  auto created = create_runner(*model);
  ASSERT_TRUE(created);
  const auto& runner = dynamic_cast<const EnhancementRunner&>(*created->runner);
  // The id is the string written at the start of the section.
  EXPECT_EQ(runner.model_id(), "huge-arenas");
  // align64(10) + align64(100) + 50
  EXPECT_EQ(runner.storage().arenas().block().byte_size(), 64u + 128u + 50u);
}

}  // namespace
}  // namespace nuv

namespace nuv {
namespace {

// Tiny presets decoded by the named tool: both have 17 bins (32/2 + 1) and differ in window
// frames, 3 for Dfn and 4 for FastEnhancer.
TEST(RunnerFactory, DfnAndFastEnhancerModelsMakeEnhancementRunnersWithTheirLookBackWindows) {
  struct Case {
    const char* preset;
    const char* tool;
    std::size_t frames;
    LoadedModel loaded;
  };
  for (const Case& c : {Case{"tiny_vad", "dfn", 3, LoadedModel::Dfn},
                        Case{"tiny_shallow_decoder", "fast_enhancer", 4, LoadedModel::FastEnhancer}}) {
    SCOPED_TRACE(c.preset);
    const auto decoded = testing::decode_preset(c.preset, c.tool);
    auto created = create_runner(decoded->model);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->kind, RunnerKind::Enhancement);
    const auto& runner = dynamic_cast<const EnhancementRunner&>(*created->runner);
    EXPECT_EQ(runner.bins(), 17u);
    EXPECT_EQ(runner.frames(), c.frames);
    // 2·17·3 = 102 floats for Dfn and 2·17·4 = 136 for FastEnhancer.
    EXPECT_EQ(runner.storage().input().size(), 2u * 17u * c.frames);
    EXPECT_EQ(runner.storage().kind(), c.loaded);
    // The trial step leaves the window silent and the arenas empty.
    for (const float v : runner.storage().input()) EXPECT_EQ(v, 0.0f);
    // const_cast only to reach used(), which is read and not changed.
    auto& arenas = const_cast<Arenas&>(runner.storage().arenas());
    EXPECT_EQ(arenas.stack().used(), 0u);
    EXPECT_EQ(arenas.heap().used(), 0u);
  }
}

// The pipeline decides at creation whether a model's smooth mixer can run, from what the
// runner says of its steps: a Dfn with a voice-activity head gives a value on every step,
// the other enhancement networks never do.
TEST(RunnerFactory, EnhancementRunnersTellWhetherTheirStepsGiveAVoiceActivityValue) {
  struct Case {
    const char* preset;
    const char* tool;
    bool gives;
  };
  // Only tiny_vad is expected to give a value; the plain, film and FastEnhancer presets never do.
  for (const Case& c : {Case{"tiny_vad", "dfn", true}, Case{"tiny_plain", "dfn", false},
                        Case{"tiny_film", "dfn", false}, Case{"tiny_shallow_decoder", "fast_enhancer", false}}) {
    SCOPED_TRACE(c.preset);
    const auto decoded = testing::decode_preset(c.preset, c.tool);
    auto created = create_runner(decoded->model);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->runner->gives_voice_activity(), c.gives);
    std::vector<float> spectrum(2 * 17, 0.25f);
    // Three steps, so the value must be present, or absent, on the first step and later ones
    // alike, matching gives_voice_activity.
    for (int step = 0; step < 3; ++step) {
      EXPECT_EQ(created->runner->process_enhancement(spectrum).has_value(), c.gives);
    }
  }
  const DecodedModel passthrough =
      testing::passthrough_model(testing::metadata_of_kind(ModelMetadataKind::DefaultEnhancement));
  auto created = create_runner(passthrough);
  ASSERT_TRUE(created);
  // Passthrough has no network and so no voice-activity value.
  EXPECT_FALSE(created->runner->gives_voice_activity());
}

TEST(RunnerFactory, ANetworkThatCannotBeBuiltOrRunIsAnInvalidModel) {
  // Each case edits a fresh copy of the tiny_plain tree, leaving the decoded original intact for
  // the next case.
  const auto decoded = testing::decode_preset("tiny_plain");
  const DfnTree& original = *decoded->model.network.tree_if<DfnTree>();
  struct Case {
    const char* what;
    std::function<DecodedModel()> model;
    std::string message;
  };
  const std::vector<Case> cases{
      {"missing record",
       [&] {
         auto tree = testing::copy_tree(original);
         // The layer keeps its norm configuration but loses the norm weights, which fails when the
         // network is built.
         tree->params.erb_decoder.mask.norm.reset();
         return testing::with_tree(decoded->model, std::move(tree));
       },
       "Conv2dNormAct is configured with a norm layer but no weights were provided"},
      {"zero hop",
       [&] {
         auto tree = testing::copy_tree(original);
         // A zero hop size is refused by the Dfn settings check.
         tree->config.hop_size = 0;
         return testing::with_tree(decoded->model, std::move(tree));
       },
       "Dfn settings need a non-zero fft_size and hop_size"},
      {"a weight whose shape does not fit the stage before it",
       [&] {
         auto tree = testing::copy_tree(original);
         // Cutting this weight to 3 by 18 gives a shape the previous stage does not produce; only
         // the NetworkInvalid reason is checked, not the wording.
         tree->params.df_decoder.coef_layer.layers[1]->weight =
             tree->params.df_decoder.coef_layer.layers[1]->weight.slice({{0, 3}, {0, 18}});
         return testing::with_tree(decoded->model, std::move(tree));
       },
       ""},
      {"a heap arena too small for a step",
       [&] {
         DecodedModel model = testing::with_tree(decoded->model, testing::copy_tree(original));
         // A 256-byte heap is too small for one step, so creation fails in its trial step rather
         // than on the first real call.
         model.heap_arena_size = 256;
         return model;
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const DecodedModel model = c.model();
    auto created = create_runner(model);
    ASSERT_FALSE(created);
    EXPECT_EQ(created.error().reason, Reason::NetworkInvalid);
    // Every case must carry some network error text, even where its wording is not checked.
    EXPECT_FALSE(created.error().network_error.empty());
    if (!c.message.empty()) {
      EXPECT_EQ(runner_creation_failure_message(created.error()), c.message);
    }
  }
}

TEST(RunnerFactory, ALookBackWindowAboveOneMinuteIsRefusedBeforeAnythingIsMade) {
  // The tiny presets run at 48000 Hz with FFT 32 (Dfn, DfnVad) and at 16000 Hz with FFT 32
  // (FastEnhancer): one minute is 90000 and 30000 frames. Arena sizes that could never be
  // allocated show that the window is refused before the storage is made.
  struct Case {
    const char* preset;
    const char* tool;
    std::size_t bound;
    std::function<DecodedModel(const DecodedModel&, std::size_t)> with_frames;
  };
  const std::vector<Case> cases{
      {"tiny_plain", "dfn", 90000,
       [](const DecodedModel& base, std::size_t frames) {
         auto tree = testing::copy_tree(*base.network.tree_if<DfnTree>());
         tree->config.window_frames = frames;
         return testing::with_tree(base, std::move(tree));
       }},
      {"tiny_dfn_vad", "dfn", 90000,
       [](const DecodedModel& base, std::size_t frames) {
         auto tree = testing::copy_tree(*base.network.tree_if<DfnVadTree>());
         tree->config.window_frames = frames;
         return testing::with_tree(base, std::move(tree));
       }},
      {"tiny_causal", "fast_enhancer", 30000,
       [](const DecodedModel& base, std::size_t frames) {
         auto tree = testing::copy_tree(*base.network.tree_if<FastEnhancerTree>());
         tree->config.window_frames = frames;
         return testing::with_tree(base, std::move(tree));
       }},
  };
  for (const Case& c : cases) {
    const auto decoded = testing::decode_preset(c.preset, c.tool);
    // Just over the bound, a large value, and kMax, where 2·bins·frames would overflow.
    for (const std::size_t frames : {c.bound + 1, std::size_t{1'000'000}, std::size_t{kMax}}) {
      SCOPED_TRACE(std::string(c.preset) + " " + std::to_string(frames));
      DecodedModel model = c.with_frames(decoded->model, frames);
      // If the window check ran after storage, these cases would fail as StorageUnavailable
      // instead of with the window message.
      model.state_arena_size = model.stack_arena_size = model.heap_arena_size = kMax;
      auto created = create_runner(model);
      ASSERT_FALSE(created);
      EXPECT_EQ(created.error().reason, Reason::NetworkInvalid);
      EXPECT_EQ(runner_creation_failure_message(created.error()),
                "look-back window above one minute of frames in network settings");
    }
    // At the bound the window passes this check; the arenas are what fail.
    DecodedModel at_bound = c.with_frames(decoded->model, c.bound);
    at_bound.state_arena_size = at_bound.stack_arena_size = at_bound.heap_arena_size = kMax;
    auto created = create_runner(at_bound);
    ASSERT_FALSE(created);
    EXPECT_NE(runner_creation_failure_message(created.error()),
              "look-back window above one minute of frames in network settings")
        << c.preset;
  }
}

TEST(RunnerFactory, ATargetSpeakerDfnTakesEmbeddingsOfItsFilmWidth) {
  // tiny_film decodes to a TseEnhancement runner whose embedding width is 6.
  const auto decoded = testing::decode_preset("tiny_film");
  auto created = create_runner(decoded->model);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->kind, RunnerKind::TseEnhancement);
  std::vector<float> values(6, 1.0f);
  // A borrowed [1, 6] view of six ones with a stated width of 6 is stored.
  const Tensor embedding = Tensor::borrow(values.data(), 6, {1, 6});
  EXPECT_EQ(created->runner->set_speaker_embedding({embedding, 6}).status, SpeakerEmbeddingOutcome::Status::Stored);
  // Shape [1, 5] over the same data does not fit width 6 and is refused as NotSupported rather
  // than aborting.
  const Tensor wide = Tensor::borrow(values.data(), 6, {1, 5});
  EXPECT_EQ(created->runner->set_speaker_embedding({wide, 6}).status, SpeakerEmbeddingOutcome::Status::NotSupported);
}

}  // namespace
}  // namespace nuv
