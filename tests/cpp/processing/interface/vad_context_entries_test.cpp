#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "nuv.h"
#include "processing/scripted_runner.h"

namespace {

TEST(VadContextConcurrent, DecisionsAndParametersMoveBetweenThreadsWhileDetecting) {
  const auto model = nuv::testing::decoded_model(nuv::testing::vad_metadata());
  nuv::testing::ScriptedRunner* runner = nullptr;
  NuvVad* vad = nuv::testing::scripted_vad(*model, runner);
  runner->probabilities = {0.1f, 0.8f, 0.9f, 0.3f, 0.7f};
  ASSERT_EQ(nuv_vad_initialize(vad, 48000, 480, true), NUV_OK);
  NuvVadContext* context = nullptr;
  ASSERT_EQ(nuv_vad_context_create(&context, vad), NUV_OK);

  std::atomic<bool> done{false};
  std::thread other([&] {
    for (int i = 0; !done.load(); ++i) {
      nuv_vad_context_set_parameter(context, NUV_VAD_PARAMETER_SENSITIVITY, (i % 10) / 10.0f);
      nuv_vad_context_set_parameter(context, NUV_VAD_PARAMETER_SPEECH_HOLD_DURATION, (i % 30) / 10.0f);
      nuv_vad_context_set_parameter(context, NUV_VAD_PARAMETER_MINIMUM_SPEECH_DURATION, (i % 5) / 10.0f);
      float p = 0.0f;
      bool speech = false;
      size_t delay = 0;
      EXPECT_EQ(nuv_vad_context_get_raw_probability(context, &p), NUV_OK);
      EXPECT_EQ(nuv_vad_context_is_speech_detected(context, &speech), NUV_OK);
      EXPECT_EQ(nuv_vad_context_get_prediction_delay(context, &delay), NUV_OK);
      if (i % 100 == 0) nuv_vad_context_reset(context);
    }
  });
  std::vector<float> block(480, 0.1f);
  for (int i = 0; i < 1500; ++i) ASSERT_EQ(nuv_vad_process(vad, block.data(), 1 + i % 480), NUV_OK);
  done = true;
  other.join();
  nuv_vad_destroy(vad);
  nuv_vad_context_destroy(context);
}

}  // namespace
