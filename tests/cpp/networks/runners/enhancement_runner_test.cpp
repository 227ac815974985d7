/*
 * Checks the enhancement runner built from a passthrough model. A step leaves the interleaved
 * spectrum untouched and gives no voice-activity value, and steps allocate nothing. Reset zeroes
 * the storage's input buffer in place. The id and metadata refer into the decoded model. The
 * process forms of other runner kinds fail with their internal-error messages. Most tests go
 * through create_runner via passthrough_runner, while one builds an EnhancementRunner directly
 * over a ModelStorage to reach its input buffer.
 */
#include "networks/runners/enhancement_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <span>
#include <vector>

#include "networks/decoded_models.h"
#include "networks/runners/runner_factory.h"
#include "support/allocation_counter.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using nuv::testing::FailsWith;
using nuv::testing::metadata_of_kind;
using nuv::testing::passthrough_model;

// Returns null when the factory refuses the model, so every caller ASSERT_NEs before use; on
// success it also checks the factory picked the Enhancement kind and keeps only the runner.
std::unique_ptr<ModelRunner> passthrough_runner(const DecodedModel& model) {
  auto created = create_runner(model);
  if (!created) return nullptr;
  EXPECT_EQ(created->kind, RunnerKind::Enhancement);
  return std::move(created->runner);
}

TEST(EnhancementRunner, PassthroughLeavesEveryBinUnchangedAndReturnsNoValue) {
  const DecodedModel model = passthrough_model(metadata_of_kind(ModelMetadataKind::DefaultEnhancement));
  auto runner = passthrough_runner(model);
  ASSERT_NE(runner, nullptr);
  // 481 interleaved complex bins, the count the factory gives DefaultEnhancement; values start at
  // -7.0 and rise by 0.5 (index 3 is -5.5), so any changed or swapped bin would show.
  std::vector<float> spectrum(2 * 481);
  for (std::size_t i = 0; i < spectrum.size(); ++i) spectrum[i] = static_cast<float>(i) * 0.5F - 7.0F;
  const std::vector<float> original = spectrum;
  for (int hop = 0; hop < 3; ++hop) {  // the first call included
    // The spectrum is compared with the copy after every hop, so a change made on a later call
    // fails as well as one on the first.
    EXPECT_EQ(runner->process_enhancement(spectrum), std::nullopt);
    EXPECT_EQ(spectrum, original);
  }
}

TEST(EnhancementRunner, PassthroughStepAllocatesNothing) {
  const DecodedModel model = passthrough_model(metadata_of_kind(ModelMetadataKind::Enhancement));
  auto runner = passthrough_runner(model);
  ASSERT_NE(runner, nullptr);
  std::vector<float> spectrum(2 * 257, 1.0F);
  // The scope counts only from here, so creating the runner is excluded; 100 steps plus a reset
  // must together make no heap allocation.
  nuv::testing::AllocationScope scope;
  for (int hop = 0; hop < 100; ++hop) (void)runner->process_enhancement(spectrum);
  runner->reset();
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST(EnhancementRunner, ResetZeroesTheInputBufferAndKeepsItsAddress) {
  const DecodedModel model = passthrough_model(metadata_of_kind(ModelMetadataKind::DefaultEnhancement));
  // Storage with all-zero arena sizes, an 8-float input and no network, built by hand so its input
  // span can be taken before the runner owns it.
  auto created = ModelStorage::create({0, 0, 0}, 8, NoNetwork{});
  ASSERT_TRUE(created);
  // The buffer's address is stable for the storage's life: write through it as
  // hops would have.
  const std::span<float> input = created->input();
  EnhancementRunner runner(model, std::move(*created), 481, 0);
  std::fill(input.begin(), input.end(), 2.0F);
  runner.reset();
  // Same address: reset clears the buffer in place, and moving the storage into the runner kept
  // the buffer.
  EXPECT_EQ(runner.storage().input().data(), input.data());
  for (float value : runner.storage().input()) EXPECT_EQ(value, 0.0F);
}

TEST(EnhancementRunner, IdAndMetadataAreTheDecodedModelsForTheRunnersLife) {
  DecodedModel model = passthrough_model(metadata_of_kind(ModelMetadataKind::Enhancement, 1024));
  model.id = "denoise-small-v3";
  auto runner = passthrough_runner(model);
  ASSERT_NE(runner, nullptr);
  // An FFT of 1024 gives 1024/2 + 1 = 513 bins, so this is one hop.
  std::vector<float> spectrum(2 * 513);
  (void)runner->process_enhancement(spectrum);
  runner->reset();
  EXPECT_EQ(runner->model_id(), "denoise-small-v3");
  // Address equality shows the runner refers to the model's id and metadata rather than copying
  // them; model is declared first, so it outlives the runner.
  EXPECT_EQ(&runner->model_id(), &model.id);
  EXPECT_EQ(&runner->metadata(), &model.metadata);
}

TEST(EnhancementRunner, RefusesTheOtherProcessFormsAndSpeakerEmbeddings) {
  const DecodedModel model = passthrough_model(metadata_of_kind(ModelMetadataKind::DefaultEnhancement));
  auto runner = passthrough_runner(model);
  ASSERT_NE(runner, nullptr);
  const std::vector<float> frames(2 * 481);
  // Each form that belongs to another runner kind aborts with an internal error naming the missing
  // step.
  EXPECT_THAT([&] { (void)runner->process_vad(frames); },
              FailsWith("internal error: this runner has no voice-activity step"));
  EXPECT_THAT([&] { (void)runner->process_analysis(frames); },
              FailsWith("internal error: this runner has no analysis step"));
  EXPECT_THAT([&] { (void)runner->process_enrollment(frames); },
              FailsWith("internal error: this runner has no enrollment step"));

  Tensor embedding = Tensor::zeros({1, 192});
  // An enhancement runner answers NotSupported instead of failing and stores nothing, so
  // speaker_embedding stays empty.
  const auto outcome = runner->set_speaker_embedding({embedding, 192});
  EXPECT_EQ(outcome.status, SpeakerEmbeddingOutcome::Status::NotSupported);
  EXPECT_EQ(runner->speaker_embedding(), std::nullopt);
}

}  // namespace
}  // namespace nuv
