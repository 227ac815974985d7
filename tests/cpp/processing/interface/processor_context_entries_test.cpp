#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <thread>
#include <vector>

#include "nuv.h"
#include "processing/model_files.h"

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

  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 0; !done.load(); ++i) {
      nuv_processor_context_set_parameter(writer, NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL, (i % 11) / 10.0f);
      nuv_processor_context_set_parameter(writer, NUV_PROCESSOR_PARAMETER_BYPASS, i % 3 == 0 ? 1.0f : 0.0f);
      if (i % 64 == 0) nuv_processor_context_reset(writer);
    }
  });
  std::thread getter([&] {
    while (!done.load()) {
      size_t delay = 0;
      float value = 0.0f;
      EXPECT_EQ(nuv_processor_context_get_audio_delay(reader, &delay), NUV_OK);
      EXPECT_EQ(nuv_processor_context_get_parameter(reader, NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL, &value), NUV_OK);
      EXPECT_TRUE(value >= 0.0f && value <= 1.0f);
    }
  });

  std::vector<float> block(480, 0.1f);
  for (int i = 0; i < 1500; ++i) {
    ASSERT_EQ(nuv_processor_process(processor, block.data(), 1 + i % 480), NUV_OK);
    for (float v : block) ASSERT_TRUE(std::isfinite(v));
  }
  done = true;
  setter.join();
  getter.join();
  nuv_processor_destroy(processor);  // the contexts outlive it
  size_t delay = 0;
  EXPECT_EQ(nuv_processor_context_get_audio_delay(reader, &delay), NUV_OK);
  nuv_processor_context_destroy(writer);
  nuv_processor_context_destroy(reader);
}

}  // namespace
