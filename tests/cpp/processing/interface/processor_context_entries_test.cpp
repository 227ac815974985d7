#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

#include "nuv.h"
#include "processing/model_files.h"
#include "support/overlapping_loops.h"

namespace {

// Contexts set and read parameters on other threads while the processor runs; every access
// is a single atomic load or store (checked by ThreadSanitizer in the Concurrent subset).
TEST(ProcessorContextConcurrent, ParametersMoveBetweenThreadsWhileProcessing) {
  nuv::testing::LoadedModel model(nuv::testing::enhancement_model());
  NuvProcessor* processor = nullptr;
  ASSERT_EQ(nuv_processor_create(&processor, model.get(), nullptr), NUV_OK);
  ASSERT_EQ(nuv_processor_initialize(processor, 48000, 480, true), NUV_OK);
  NuvProcessorContext* writer = nullptr;
  NuvProcessorContext* reader = nullptr;
  ASSERT_EQ(nuv_processor_context_create(&writer, processor), NUV_OK);
  ASSERT_EQ(nuv_processor_context_create(&reader, processor), NUV_OK);

  // The processor, a context setting parameters and one reading them each go on until the
  // others have done their share.
  std::vector<float> block(480, 0.1f);
  const auto outcome = nuv::testing::run_overlapping({
      {[&](std::size_t i) {
         const NuvErrorCode status = nuv_processor_process(processor, block.data(), 1 + i % 480);
         EXPECT_EQ(status, NUV_OK);
         const bool finite = std::all_of(block.begin(), block.end(), [](float v) { return std::isfinite(v); });
         EXPECT_TRUE(finite);
         return status == NUV_OK && finite;
       },
       1500},
      {[&](std::size_t i) {
         nuv_processor_context_set_parameter(writer, NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL,
                                             static_cast<float>(i % 11) / 10.0f);
         nuv_processor_context_set_parameter(writer, NUV_PROCESSOR_PARAMETER_BYPASS, i % 3 == 0 ? 1.0f : 0.0f);
         if (i % 64 == 0) nuv_processor_context_reset(writer);
         return true;
       },
       1500},
      {[&](std::size_t) {
         size_t delay = 0;
         float value = 0.0f;
         const bool ok =
             nuv_processor_context_get_audio_delay(reader, &delay) == NUV_OK &&
             nuv_processor_context_get_parameter(reader, NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL, &value) == NUV_OK &&
             value >= 0.0f && value <= 1.0f;
         EXPECT_TRUE(ok) << value;
         return ok;
       },
       1500},
  });
  EXPECT_TRUE(outcome.complete()) << outcome.describe();
  nuv_processor_destroy(processor);  // the contexts outlive it
  size_t delay = 0;
  EXPECT_EQ(nuv_processor_context_get_audio_delay(reader, &delay), NUV_OK);
  nuv_processor_context_destroy(writer);
  nuv_processor_context_destroy(reader);
}

}  // namespace
