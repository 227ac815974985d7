#include "networks/runners/tse_enhancement_runner.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "networks/decoded_models.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using nuv::testing::FailsWith;
using nuv::testing::metadata_of_kind;
using nuv::testing::passthrough_model;
using Status = SpeakerEmbeddingOutcome::Status;

// A target-speaker runner over a network without speaker fusion (the factory
// builds these runners only for Dfn networks; the refusals before the network
// check do not depend on it). F = 3, T = 2.
TseEnhancementRunner runner_for(const DecodedModel& model) {
  auto storage = ModelStorage::create({0, 0, 0}, 12, NoNetwork{});
  if (!storage) ADD_FAILURE() << "storage";
  return TseEnhancementRunner(model, std::move(*storage), 3, 2);
}

TEST(TseEnhancementRunner, SpeakerEmbeddingRefusalsComeInTheirOrder) {
  const DecodedModel tse = passthrough_model(metadata_of_kind(ModelMetadataKind::TseEnhancement));  // size 192
  const DecodedModel plain = passthrough_model(metadata_of_kind(ModelMetadataKind::Enhancement));
  Tensor right_shape = Tensor::zeros({1, 192});
  Tensor flat = Tensor::zeros({192});
  Tensor two_rows = Tensor::zeros({2, 192});

  struct Case {
    const char* name;
    const DecodedModel* model;
    const Tensor* tensor;
    std::size_t declared;
    Status status;
    std::size_t expected_length;
  };
  const Case cases[] = {
      // Metadata first: even a wrong length is "not supported" on another model kind.
      {"other metadata", &plain, &right_shape, 7, Status::NotSupported, 0},
      // Then the declared length, before the network or the shape are looked at.
      {"wrong length", &tse, &two_rows, 191, Status::LengthMismatch, 192},
      // Then the network: without speaker fusion nothing is accepted.
      {"no speaker fusion", &tse, &right_shape, 192, Status::NotSupported, 0},
      {"flat tensor", &tse, &flat, 192, Status::NotSupported, 0},
      {"two rows", &tse, &two_rows, 192, Status::NotSupported, 0},
  };
  for (const Case& c : cases) {
    TseEnhancementRunner runner = runner_for(*c.model);
    const auto outcome = runner.set_speaker_embedding({*c.tensor, c.declared});
    EXPECT_EQ(outcome.status, c.status) << c.name;
    if (c.status == Status::LengthMismatch) {
      EXPECT_EQ(outcome.expected_length, c.expected_length) << c.name;
      EXPECT_EQ(outcome.given_length, c.declared) << c.name;
    }
    EXPECT_EQ(runner.speaker_embedding(), std::nullopt) << c.name;
  }
}

TEST(TseEnhancementRunner, StartsWithoutAnEmbedding) {
  const DecodedModel model = passthrough_model(metadata_of_kind(ModelMetadataKind::TseEnhancement));
  TseEnhancementRunner runner = runner_for(model);
  EXPECT_EQ(runner.kind(), RunnerKind::TseEnhancement);
  EXPECT_EQ(runner.speaker_embedding(), std::nullopt);
}

TEST(TseEnhancementRunner, ChecksTheHopBeforeTheNetworkAndHasNoPassthroughShortcut) {
  const DecodedModel model = passthrough_model(metadata_of_kind(ModelMetadataKind::TseEnhancement));
  TseEnhancementRunner runner = runner_for(model);
  std::vector<float> short_hop(4, 1.0F);
  EXPECT_THAT([&] { (void)runner.process_enhancement(short_hop); },
              FailsWith("look-back window takes 3 bins per hop, got 4 floats"));
  std::vector<float> hop{1, 2, 3, 4, 5, 6};
  EXPECT_THAT([&] { (void)runner.process_enhancement(hop); },
              FailsWith("internal error: entered unreachable code: TseEnhancementRunner was created with a Dfn model"));
  EXPECT_THAT([&] { runner.reset(); },
              FailsWith("internal error: entered unreachable code: TseEnhancementRunner new was created with valid "
                        "enhancement model"));
  for (float value : runner.storage().input()) EXPECT_EQ(value, 0.0F);  // reset zeroed the window first
}

}  // namespace
}  // namespace nuv
