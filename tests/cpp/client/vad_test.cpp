/*
 * Tests the synchronous Vad detector built around a scripted runner. Process is refused before
 * initialise, after a move and after a failed reinitialise. Otherwise it reads each block without
 * modifying it and publishes the runner's probability and speech decision through the context. The
 * runner's step count shows how often the network was reached, so a refusal is checked to leave it
 * unchanged. Creation from model files must refuse an enhancement model and a voice-activity model
 * whose network cannot be built.
 */
#include "client/vad.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/error.h"
#include "client_models.h"
#include "processing/scripted_runner.h"

namespace nuv::client {
namespace {

using testing::error_kind;

// A detector around a scripted voice-activity runner (no detector network is
// built from a file yet).
class ClientVad : public ::testing::Test {
 protected:
  std::unique_ptr<DecodedModel> model_ = nuv::testing::decoded_model(nuv::testing::vad_metadata());
  nuv::testing::ScriptedRunner* runner_ = nullptr;
  Vad vad_{nuv::testing::scripted_vad(*model_, runner_)};
};

TEST_F(ClientVad, ProcessBeforeInitialiseFailsWithoutReachingTheLibrary) {
  std::vector<float> samples(480, 0.1f);
  EXPECT_EQ(error_kind([&] { vad_.process(samples.data(), samples.size()); }), SdkErrorKind::NotInitialized);
  // No runner step took place, so the refusal happened before the detector's network was reached.
  EXPECT_EQ(runner_->steps, 0u);
  Vad moved = std::move(vad_);  // null handle: a library call would be an InternalFault
  EXPECT_EQ(error_kind([&] { vad_.process(samples.data(), samples.size()); }), SdkErrorKind::NotInitialized);
}

TEST_F(ClientVad, ProcessesBlocksWithoutTouchingThemAndPublishesDecisions) {
  runner_->probabilities = {0.9f};
  vad_.initialize(AudioConfig{48000, 480, false});
  EXPECT_TRUE(vad_.initialized());
  const VadContext context = vad_.get_context();
  std::vector<float> samples(480, 0.1f);
  const std::vector<float> before = samples;
  // Four blocks of 480 at 48 kHz give four runner steps, one per block.
  for (int i = 0; i < 4; ++i) vad_.process(samples.data(), samples.size());
  EXPECT_EQ(samples, before);
  EXPECT_EQ(runner_->steps, 4u);
  EXPECT_EQ(context.raw_vad_probability(), 0.9f);
  EXPECT_TRUE(context.is_speech_detected());
}

TEST_F(ClientVad, BlockSizeRuleAndFailedReinitialise) {
  vad_.initialize(AudioConfig{48000, 480, false});
  std::vector<float> samples(500, 0.1f);
  // 500 and 240 both break the fixed 480-sample rule, one longer and one shorter.
  EXPECT_EQ(error_kind([&] { vad_.process(samples.data(), 500); }), SdkErrorKind::AudioConfigMismatch);
  EXPECT_EQ(error_kind([&] { vad_.process(samples.data(), 240); }), SdkErrorKind::AudioConfigMismatch);
  EXPECT_EQ(error_kind([&] {
              // 192001 Hz is refused; afterwards the detector still reports itself initialised but
              // refuses to process even a correctly sized block.
              vad_.initialize(AudioConfig{192001, 480, false});
            }),
            SdkErrorKind::AudioConfigUnsupported);
  EXPECT_TRUE(vad_.initialized());
  EXPECT_EQ(error_kind([&] { vad_.process(samples.data(), 480); }), SdkErrorKind::NotInitialized);
}

TEST_F(ClientVad, TerminateSessionTwiceAndDetectionGoesOn) {
  vad_.initialize(AudioConfig{16000, 160, false});
  vad_.terminate_session();
  vad_.terminate_session();
  std::vector<float> samples(160, 0.1f);
  for (int i = 0; i < 6; ++i) vad_.process(samples.data(), samples.size());
  EXPECT_EQ(runner_->steps, 6u);  // the model hop is 160 samples at 16 kHz: one per block
}

TEST(ClientVadCreate, RefusesAnEnhancementModelAndAVoiceActivityModelWithoutItsNetwork) {
  testing::ModelFiles files;
  const Model enhancement = files.default_model();
  EXPECT_EQ(error_kind([&] { Vad::create(enhancement); }), SdkErrorKind::ModelTypeUnsupported);
  const Model vad = files.vad_model();
  EXPECT_EQ(error_kind([&] {
              // With telemetry off, the voice-activity model file is still refused as an
              // unsupported model type.
              Vad::create(vad, OtelSettings{false, std::nullopt, 0});
            }),
            SdkErrorKind::ModelTypeUnsupported);
  EXPECT_EQ(error_kind([&] {
              // With telemetry on and a session text ending in a NUL, the error is Internal
              // instead, so the session text is checked before the model kind.
              Vad::create(vad, OtelSettings{true, std::string("x\0", 2), 0});
            }),
            SdkErrorKind::Internal);
}

}  // namespace
}  // namespace nuv::client
