/*
 * Tests the asynchronous voice-activity detector, where each call takes a receiver. run_and_wait
 * blocks until the result arrives, and take() yields the value or throws the stored error.
 * Processing before initialise fails with NotInitialized without any runner step. After
 * initialise, each block comes back equal to the input and advances the scripted runner once, and
 * detection keeps running after terminate_session.
 */
#include "client/vad_async.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/error.h"
#include "client_models.h"
#include "processing/scripted_runner.h"

namespace nuv::client {
namespace {

TEST(ClientVadAsyncConcurrent, DetectsOnThePoolWithoutTouchingTheSamplesAndChecksInitialisationThere) {
  const auto model = nuv::testing::decoded_model(nuv::testing::vad_metadata());
  nuv::testing::ScriptedRunner* runner = nullptr;
  // scripted_vad fills `runner` through its reference, so the runner is reached only after this
  // line.
  VadAsync vad(Vad(nuv::testing::scripted_vad(*model, runner)));
  runner->probabilities = {0.9f};
  const std::vector<float> block(480, 0.1f);
  auto process = [&] {
    return run_and_wait<std::vector<float>>(
        [&](auto receiver) { return vad.process(std::vector<float>(block), std::move(receiver)); });
  };

  auto before = process();
  EXPECT_EQ(testing::error_kind([&] { before.take(); }), SdkErrorKind::NotInitialized);
  // The error is reported through the result, and the check that it came before any runner step is
  // the step count staying at zero.
  EXPECT_EQ(runner->steps, 0u);

  run_and_wait<Done>([&](auto receiver) {
    return vad.initialize(AudioConfig{48000, 480, false}, std::move(receiver));
  }).take();
  const VadContext context = vad.get_context();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(process().take(), block);
  EXPECT_EQ(runner->steps, 3u);
  EXPECT_TRUE(context.is_speech_detected());
  run_and_wait<Done>([&](auto receiver) { return vad.terminate_session(std::move(receiver)); }).take();
  // Detection keeps returning the unchanged block after the session is terminated.
  EXPECT_EQ(process().take(), block);
}

TEST(ClientVadAsync, RefusesAModelOfAnotherKind) {
  testing::ModelFiles files;
  const Model enhancer = files.default_model();
  EXPECT_EQ(testing::error_kind([&] { VadAsync::create(enhancer); }), SdkErrorKind::ModelTypeUnsupported);
}

}  // namespace
}  // namespace nuv::client
