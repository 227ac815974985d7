/*
 * Exercises the parameter and state view that a Processor hands out. The enhancement level accepts
 * only values in [0, 1] and keeps its old value when a value is refused. Bypass is stored as 0 or
 * 1, and every context from one processor sees the same parameters. The audio delay tracks the
 * last configuration, and reset drops the signal history before the next process call. The fixture
 * builds the model, then the processor, then one context, in member order, so the context is taken
 * from a processor that is not yet initialised.
 */
#include "client/processor_context.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "client/error.h"
#include "client/processor.h"
#include "client_models.h"

namespace nuv::client {
namespace {

using testing::error_kind;

constexpr uint32_t kBypass = NUV_PROCESSOR_PARAMETER_BYPASS;
constexpr uint32_t kLevel = NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL;

class ClientProcessorContext : public ::testing::Test {
 protected:
  testing::ModelFiles files_;
  Model model_ = files_.default_model();
  Processor processor_ = Processor::create(model_);
  ProcessorContext context_ = processor_.get_context();
};

TEST_F(ClientProcessorContext, EnhancementLevelAcceptsTheUnitRangeOnly) {
  EXPECT_EQ(context_.parameter(kLevel), 1.0f);  // the default model's default level
  context_.set_parameter(kLevel, 0.25f);
  EXPECT_EQ(context_.parameter(kLevel), 0.25f);
  // NaN fails every ordered comparison, so it is listed on its own beside the two finite outliers
  // and infinity; each refusal must leave the stored 0.25 unchanged.
  for (float value : {1.5f, -0.1f, std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(error_kind([&] { context_.set_parameter(kLevel, value); }), SdkErrorKind::ParameterOutOfRange) << value;
    EXPECT_EQ(context_.parameter(kLevel), 0.25f);
  }
  // Both ends of the range are inclusive, so 0.0 and 1.0 are accepted without an error.
  context_.set_parameter(kLevel, 0.0f);
  context_.set_parameter(kLevel, 1.0f);
  EXPECT_EQ(context_.parameter(kLevel), 1.0f);
}

TEST_F(ClientProcessorContext, BypassIsOnForAnyValueAboveZero) {
  EXPECT_EQ(context_.parameter(kBypass), 0.0f);
  context_.set_parameter(kBypass, 0.3f);
  // The 0.3 that was written reads back as 1.0, so a bypass value never reads back as written
  // unless it is 0 or 1.
  EXPECT_EQ(context_.parameter(kBypass), 1.0f);
  context_.set_parameter(kBypass, 0.0f);
  EXPECT_EQ(context_.parameter(kBypass), 0.0f);
  // 2.0 lies above the accepted range, so it is refused rather than rounded to on.
  EXPECT_EQ(error_kind([&] { context_.set_parameter(kBypass, 2.0f); }), SdkErrorKind::ParameterOutOfRange);
}

TEST_F(ClientProcessorContext, ContextsShareOneParameterRecord) {
  const ProcessorContext other = processor_.get_context();
  context_.set_parameter(kLevel, 0.5f);
  EXPECT_EQ(other.parameter(kLevel), 0.5f);
}

TEST_F(ClientProcessorContext, AudioDelayFollowsTheConfiguration) {
  processor_.initialize(AudioConfig{48000, 480, false});
  const size_t fixed = context_.audio_delay();
  processor_.initialize(AudioConfig{48000, 480, true});
  EXPECT_EQ(context_.audio_delay(), fixed + 479);  // variable blocks add one hop less a sample
}

TEST_F(ClientProcessorContext, ResetClearsTheSignalHistoryAtTheNextCall) {
  processor_.initialize(AudioConfig{48000, 480, false});
  std::vector<float> block(480, 0.5f);
  for (int i = 0; i < 4; ++i) processor_.process(block.data(), block.size());
  // The reset goes through the context, not the processor, yet must take effect within the next
  // process call: after four blocks of 0.5, an all-zero block must come out all zero.
  context_.reset();
  std::fill(block.begin(), block.end(), 0.0f);
  processor_.process(block.data(), block.size());
  for (float v : block) ASSERT_NEAR(v, 0.0f, 1e-7f);  // nothing of the earlier blocks comes out
}

}  // namespace
}  // namespace nuv::client
