/*
 * Checks that a detector's processing and its context's parameter writes, decision reads and
 * resets can run at the same time. run_overlapping drives two loops of 1500 iterations each. The
 * test passes only if every call checked returns NUV_OK and the outcome reports that both loops
 * completed.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "nuv.h"
#include "processing/scripted_runner.h"
#include "support/overlapping_loops.h"

namespace {

TEST(VadContextConcurrent, DecisionsAndParametersMoveBetweenThreadsWhileDetecting) {
  const auto model = nuv::testing::decoded_model(nuv::testing::vad_metadata());
  nuv::testing::ScriptedRunner* runner = nullptr;
  NuvVad* vad = nuv::testing::scripted_vad(*model, runner);
  runner->probabilities = {0.1f, 0.8f, 0.9f, 0.3f, 0.7f};
  ASSERT_EQ(nuv_vad_initialize(vad, 48000, 480, true), NUV_OK);
  NuvVadContext* context = nullptr;
  ASSERT_EQ(nuv_vad_context_create(&context, vad), NUV_OK);

  // The detector and the context each go on until the other has done its share.
  std::vector<float> block(480, 0.1f);
  const auto outcome = nuv::testing::run_overlapping({
      {[&](std::size_t i) {
         // The block length 1 + i % 480 runs from 1 to 480: i = 479 gives 480 and i = 480 wraps
         // back to 1. It is never zero and never longer than `block`.
         const NuvErrorCode status = nuv_vad_process(vad, block.data(), 1 + i % 480);
         EXPECT_EQ(status, NUV_OK);
         return status == NUV_OK;
       },
       1500},
      {[&](std::size_t i) {
         // The return values of the setters are not checked, only the reads are. Sensitivity
         // cycles over 0.0 to 0.9, the hold over 0.0 to 2.9 s and the minimum speech over 0.0 to
         // 0.4 s.
         nuv_vad_context_set_parameter(context, NUV_VAD_PARAMETER_SENSITIVITY, static_cast<float>(i % 10) / 10.0f);
         nuv_vad_context_set_parameter(context, NUV_VAD_PARAMETER_SPEECH_HOLD_DURATION,
                                       static_cast<float>(i % 30) / 10.0f);
         nuv_vad_context_set_parameter(context, NUV_VAD_PARAMETER_MINIMUM_SPEECH_DURATION,
                                       static_cast<float>(i % 5) / 10.0f);
         float p = 0.0f;
         bool speech = false;
         size_t delay = 0;
         const bool ok = nuv_vad_context_get_raw_probability(context, &p) == NUV_OK &&
                         nuv_vad_context_is_speech_detected(context, &speech) == NUV_OK &&
                         nuv_vad_context_get_prediction_delay(context, &delay) == NUV_OK;
         EXPECT_TRUE(ok);
         // Every 100th iteration resets the context, which makes 15 resets over the loop's 1500
         // iterations.
         if (i % 100 == 0) nuv_vad_context_reset(context);
         return ok;
       },
       1500},
  });
  EXPECT_TRUE(outcome.complete()) << outcome.describe();
  nuv_vad_destroy(vad);
  nuv_vad_context_destroy(context);
}

}  // namespace
