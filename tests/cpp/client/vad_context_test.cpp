/*
 * Tests the VadContext that a detector hands out. Its parameters start at the VAD metadata
 * defaults, and each refuses out-of-range or NaN values with ParameterOutOfRange while keeping its
 * old value. Reset clears the published speech decision and raw probability at once. The context
 * keeps its parameters and its prediction delay after the detector is destroyed. The fixture holds
 * the detector in an optional so a test can destroy it, and SetUp initialises it at 48 kHz with
 * 480-sample blocks before each test.
 */
#include "client/vad_context.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <vector>

#include "client/error.h"
#include "client/vad.h"
#include "client_models.h"
#include "processing/scripted_runner.h"

namespace nuv::client {
namespace {

using testing::error_kind;

constexpr uint32_t kHold = NUV_VAD_PARAMETER_SPEECH_HOLD_DURATION;
constexpr uint32_t kSensitivity = NUV_VAD_PARAMETER_SENSITIVITY;
constexpr uint32_t kMinimumSpeech = NUV_VAD_PARAMETER_MINIMUM_SPEECH_DURATION;

class ClientVadContext : public ::testing::Test {
 protected:
  void SetUp() override { vad_->initialize(AudioConfig{48000, 480, false}); }

  std::unique_ptr<DecodedModel> model_ = nuv::testing::decoded_model(nuv::testing::vad_metadata());
  nuv::testing::ScriptedRunner* runner_ = nullptr;
  std::optional<Vad> vad_{std::in_place, nuv::testing::scripted_vad(*model_, runner_)};
  // Declared after vad_, so the context is taken from a detector that already exists but that
  // SetUp has not yet initialised.
  VadContext context_ = vad_->get_context();
};

TEST_F(ClientVadContext, ParametersStartAtTheModelsDefaultsAndKeepTheirRanges) {
  EXPECT_EQ(context_.parameter(kSensitivity), 0.5f);
  EXPECT_EQ(context_.parameter(kHold), 0.5f);
  EXPECT_EQ(context_.parameter(kMinimumSpeech), 0.0f);
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    uint32_t parameter;
    float value;
    bool accepted;
  };
  // The hold duration's maximum is 300 hops: 3.0 s at hop 480 and 48000 Hz.
  for (const Case& c :
       {Case{kHold, 3.0f, true}, Case{kHold, 3.01f, false}, Case{kHold, -0.01f, false}, Case{kHold, nan, false},
        Case{kSensitivity, 1.0f, true}, Case{kSensitivity, 1.01f, false}, Case{kSensitivity, nan, false},
        Case{kMinimumSpeech, 1.0f, true}, Case{kMinimumSpeech, 1.5f, false}, Case{kMinimumSpeech, 0.02f, true}}) {
    // Recorded per case, so a refusal can be checked to leave the earlier value in place.
    const float before = context_.parameter(c.parameter);
    if (c.accepted) {
      context_.set_parameter(c.parameter, c.value);
      EXPECT_EQ(context_.parameter(c.parameter), c.value) << c.parameter;
    } else {
      EXPECT_EQ(error_kind([&] { context_.set_parameter(c.parameter, c.value); }), SdkErrorKind::ParameterOutOfRange)
          << c.parameter << " " << c.value;
      EXPECT_EQ(context_.parameter(c.parameter), before);
    }
  }
}

TEST_F(ClientVadContext, ResetClearsThePublishedDecisionAtOnce) {
  // The runner is scripted to report 0.8, enough for three blocks to produce a speech decision.
  runner_->probabilities = {0.8f};
  std::vector<float> block(480, 0.1f);
  for (int i = 0; i < 3; ++i) vad_->process(block.data(), block.size());
  EXPECT_TRUE(context_.is_speech_detected());
  EXPECT_EQ(context_.raw_vad_probability(), 0.8f);
  // The reset goes through the context alone, and both readings drop at once without another
  // process call.
  context_.reset();
  EXPECT_FALSE(context_.is_speech_detected());
  EXPECT_EQ(context_.raw_vad_probability(), 0.0f);
}

TEST_F(ClientVadContext, PredictionDelayAndTheContextOutlivesItsDetector) {
  const size_t delay = context_.prediction_delay();
  EXPECT_GT(delay, 0u);
  context_.set_parameter(kSensitivity, 0.7f);
  // Destroys the detector while context_ lives on; the delay and the 0.7 sensitivity must survive.
  vad_.reset();
  EXPECT_EQ(context_.prediction_delay(), delay);
  EXPECT_EQ(context_.parameter(kSensitivity), 0.7f);
}

}  // namespace
}  // namespace nuv::client
