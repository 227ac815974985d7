/*
 * Exercises the VAD entry points through a fixture that binds a context to a scripted detector.
 * The detector's runner hands out the probabilities 0.9, 0.2, 0.7 and 0.95 in that order. The
 * tests check that each full hop publishes the next scripted probability and leaves the input
 * alone, and that a context reset clears the decision at once. They also check that parameters
 * read back as set and that the hold is limited at the rate last initialised, and that processing
 * allocates nothing. A final test runs a real DfnVad model end to end.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "nuv.h"
#include "processing/scripted_runner.h"
#include "support/allocation_counter.h"

namespace {

using nuv::testing::ScriptedRunner;

class VadEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    vad_ = nuv::testing::scripted_vad(*model_, runner_);
    runner_->probabilities = {0.9f, 0.2f, 0.7f, 0.95f};
    ASSERT_EQ(nuv_vad_context_create(&context_, vad_), NUV_OK);
  }
  void TearDown() override {
    nuv_vad_context_destroy(context_);
    nuv_vad_destroy(vad_);
  }

  // model_ is a member initialiser, so the decoded model exists before SetUp. As a member it also
  // outlives TearDown's destruction of vad_.
  std::unique_ptr<nuv::DecodedModel> model_ = nuv::testing::decoded_model(nuv::testing::vad_metadata());
  ScriptedRunner* runner_ = nullptr;
  NuvVad* vad_ = nullptr;
  NuvVadContext* context_ = nullptr;
};

TEST_F(VadEntries, EachHopPublishesItsProbabilityAndLeavesTheCallersAudioAlone) {
  ASSERT_EQ(nuv_vad_initialize(vad_, 48000, 480, false), NUV_OK);
  size_t delay = 0;
  ASSERT_EQ(nuv_vad_context_get_prediction_delay(context_, &delay), NUV_OK);
  // The reported prediction delay is one hop's worth, 480 samples.
  EXPECT_EQ(delay, 480u);
  const std::vector<float> audio(480, 0.25f);
  // Each full 480-sample call consumes the next scripted probability in order. The fourth value,
  // 0.95, is never reached here.
  for (float expected : {0.9f, 0.2f, 0.7f}) {
    ASSERT_EQ(nuv_vad_process(vad_, audio.data(), audio.size()), NUV_OK);
    float p = 0.0f;
    ASSERT_EQ(nuv_vad_context_get_raw_probability(context_, &p), NUV_OK);
    EXPECT_EQ(p, expected);
  }
  // Confirms that processing only reads the caller's buffer.
  EXPECT_EQ(audio, std::vector<float>(480, 0.25f));
  bool speech = false;
  ASSERT_EQ(nuv_vad_context_is_speech_detected(context_, &speech), NUV_OK);
  EXPECT_TRUE(speech);  // no minimum speech duration; hold 0.5 s keeps it

  ASSERT_EQ(nuv_vad_context_reset(context_), NUV_OK);
  ASSERT_EQ(nuv_vad_context_is_speech_detected(context_, &speech), NUV_OK);
  float p = 1.0f;
  ASSERT_EQ(nuv_vad_context_get_raw_probability(context_, &p), NUV_OK);
  EXPECT_FALSE(speech);  // at once, before the next call
  EXPECT_EQ(p, 0.0f);
  const std::size_t resets = runner_->resets;
  ASSERT_EQ(nuv_vad_process(vad_, audio.data(), audio.size()), NUV_OK);
  EXPECT_EQ(runner_->resets, resets + 1);
}

// Covers reading parameters back before and after initialisation, and the hold limit at a rate
// whose hop does not divide it evenly.
TEST_F(VadEntries, ParametersAreReadAsSetAndLimitedAtTheCurrentRate) {
  float value = 0.0f;
  ASSERT_EQ(nuv_vad_context_get_parameter(context_, NUV_VAD_PARAMETER_SENSITIVITY, &value), NUV_OK);
  EXPECT_EQ(value, 0.5f);  // the model's default
  ASSERT_EQ(nuv_vad_context_set_parameter(context_, NUV_VAD_PARAMETER_SPEECH_HOLD_DURATION, 0.0123f), NUV_OK);
  ASSERT_EQ(nuv_vad_context_get_parameter(context_, NUV_VAD_PARAMETER_SPEECH_HOLD_DURATION, &value), NUV_OK);
  EXPECT_EQ(value, 0.0123f);  // as set, not rounded to hops
  ASSERT_EQ(nuv_vad_context_set_parameter(context_, NUV_VAD_PARAMETER_MINIMUM_SPEECH_DURATION, 0.25f), NUV_OK);
  ASSERT_EQ(nuv_vad_context_get_parameter(context_, NUV_VAD_PARAMETER_MINIMUM_SPEECH_DURATION, &value), NUV_OK);
  EXPECT_EQ(value, 0.25f);
  // A hop that does not divide the rate evenly: 300 hops of 441 samples at 44100 Hz is 3 s.
  ASSERT_EQ(nuv_vad_initialize(vad_, 44100, 441, false), NUV_OK);
  EXPECT_EQ(nuv_vad_context_set_parameter(context_, NUV_VAD_PARAMETER_SPEECH_HOLD_DURATION, 3.0f), NUV_OK);
  // A hold just over the 3 s limit returns 2 rather than NUV_OK.
  EXPECT_EQ(nuv_vad_context_set_parameter(context_, NUV_VAD_PARAMETER_SPEECH_HOLD_DURATION, 3.001f), 2u);
}

// Block sizes rng() % 101 range over 0 to 100 samples, so empty and partial blocks are included.
// Parameter writes, reads and resets inside the loop must not allocate either.
TEST_F(VadEntries, ProcessingAllocatesNothing) {
  ASSERT_EQ(nuv_vad_initialize(vad_, 16000, 100, true), NUV_OK);
  std::vector<float> audio(100, 0.1f);
  std::mt19937 rng(3);
  // The scope opens after initialisation, so only allocations made inside the loop are counted.
  nuv::testing::AllocationScope scope;
  for (int i = 0; i < 500; ++i) {
    ASSERT_EQ(nuv_vad_process(vad_, audio.data(), rng() % 101), NUV_OK);
    float p;
    nuv_vad_context_set_parameter(context_, NUV_VAD_PARAMETER_SENSITIVITY, (i % 10) / 10.0f);
    nuv_vad_context_set_parameter(context_, NUV_VAD_PARAMETER_SPEECH_HOLD_DURATION, (i % 7) / 10.0f);
    nuv_vad_context_get_raw_probability(context_, &p);
    if (i % 50 == 0) nuv_vad_context_reset(context_);
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace

#include "processing/model_files.h"
#include "support/dfn_model_files.h"

namespace {

// A DfnVad model detects end to end: every hop publishes the network's probability, in
// (0, 1) and moving with the audio, and the decision follows the sensitivity.
TEST(VadEntriesWithADfnVadModel, PublishesItsProbabilitiesAndDecisions) {
  nuv::testing::LoadedModel model(nuv::testing::dfn_preset_file("tiny_dfn_vad"));
  ASSERT_EQ(model.status(), NUV_OK);
  NuvVad* vad = nullptr;
  ASSERT_EQ(nuv_vad_create(&vad, model.get(), nullptr), NUV_OK);
  NuvVadContext* context = nullptr;
  ASSERT_EQ(nuv_vad_context_create(&context, vad), NUV_OK);
  // Sets 16-sample hops at 48000 Hz, so the loop below gives each of its 40 iterations exactly one
  // hop.
  ASSERT_EQ(nuv_vad_initialize(vad, 48000, 16, false), NUV_OK);
  // Sets the minimum speech duration to zero.
  ASSERT_EQ(nuv_vad_context_set_parameter(context, NUV_VAD_PARAMETER_MINIMUM_SPEECH_DURATION, 0.0f), NUV_OK);

  std::mt19937 rng(2);
  std::normal_distribution<float> noise(0.0f, 0.2f);
  std::vector<float> audio(16);
  std::vector<float> probabilities;
  for (const float sensitivity : {0.0f, 1.0f}) {
    ASSERT_EQ(nuv_vad_context_set_parameter(context, NUV_VAD_PARAMETER_SENSITIVITY, sensitivity), NUV_OK);
    for (int hop = 0; hop < 40; ++hop) {
      // The noise is scaled by hop % 5, so every fifth hop is silence and loudness steps through
      // four levels, which moves the probability.
      for (float& v : audio) v = noise(rng) * static_cast<float>(hop % 5);
      ASSERT_EQ(nuv_vad_process(vad, audio.data(), audio.size()), NUV_OK);
      float p = -1.0f;
      ASSERT_EQ(nuv_vad_context_get_raw_probability(context, &p), NUV_OK);
      EXPECT_GT(p, 0.0f);
      EXPECT_LT(p, 1.0f);
      probabilities.push_back(p);
    }
    bool speech = false;
    ASSERT_EQ(nuv_vad_context_is_speech_detected(context, &speech), NUV_OK);
    // The test expects speech to be detected after the sensitivity-0 run but not after the
    // sensitivity-1 run.
    EXPECT_EQ(speech, sensitivity == 0.0f) << sensitivity;
    // The reset makes the second sensitivity start without the first run's decision.
    ASSERT_EQ(nuv_vad_context_reset(context), NUV_OK);
  }
  std::sort(probabilities.begin(), probabilities.end());
  // More than 40 distinct values among the 80 collected show the probability is not held constant.
  EXPECT_GT(std::unique(probabilities.begin(), probabilities.end()) - probabilities.begin(), 40);

  nuv_vad_context_destroy(context);
  nuv_vad_destroy(vad);
}

}  // namespace
