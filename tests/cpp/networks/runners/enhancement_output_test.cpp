/*
 * Tests finish_enhancement_step. It takes a network's [1, 2, F, 1] output and an optional
 * voice-activity tensor. It writes bin i into the spectrum as real and imaginary values at 2i and
 * 2i + 1, releases both tensors and returns the first voice-activity value, if any. Strided
 * outputs, a too-short output, an empty voice-activity tensor and allocations are each checked.
 */
#include "networks/runners/enhancement_output.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "support/allocation_counter.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using ::testing::ElementsAre;
using nuv::testing::Fails;
using nuv::testing::FailsWith;

class EnhancementOutputTest : public ::testing::Test {
 protected:
  // A network's output [1, 2, F, 1] in the heap arena: real part of bin i = 10 + i,
  // imaginary part = 20 + i.
  Tensor output(std::size_t bins) {
    Tensor t = arenas->heap().alloc_tensor({1, 2, bins, 1});
    for (std::size_t i = 0; i < bins; ++i) {
      t.data()[i] = 10.0F + static_cast<float>(i);
      t.data()[bins + i] = 20.0F + static_cast<float>(i);
    }
    return t;
  }
  Tensor voice_activity(std::vector<float> values) {
    Tensor t = arenas->heap().alloc_tensor({values.size()});
    for (std::size_t i = 0; i < values.size(); ++i) t.data()[i] = values[i];
    return t;
  }

  // Only the heap arena is given space; the test tensors all live there, so heap().used() shows
  // whether they were released.
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 0, 4096);
};

TEST_F(EnhancementOutputTest, WritesEveryBinBackAndReturnsTheFirstVoiceActivityValue) {
  std::vector<float> spectrum(6, -1.0F);
  const auto result = finish_enhancement_step(EnhancementOutput{output(3), voice_activity({0.75F, 0.5F})}, spectrum);
  // Bin i lands as the pair 10 + i, 20 + i.
  EXPECT_THAT(spectrum, ElementsAre(10, 20, 11, 21, 12, 22));
  EXPECT_EQ(result, 0.75F);
  EXPECT_EQ(arenas->heap().used(), 0u);  // both tensors released
}

TEST_F(EnhancementOutputTest, WithoutAVoiceActivityHeadTheResultIsAbsent) {
  std::vector<float> spectrum(4, -1.0F);
  EXPECT_EQ(finish_enhancement_step(EnhancementOutput{output(2), std::nullopt}, spectrum), std::nullopt);
  EXPECT_THAT(spectrum, ElementsAre(10, 20, 11, 21));
  EXPECT_EQ(arenas->heap().used(), 0u);
}

TEST_F(EnhancementOutputTest, ReadsAStridedOutputThroughItsChannelAndBinStrides) {
  // Bins 2 apart, channels 8 apart, inside one [16] heap block.
  Tensor block = arenas->heap().alloc_tensor({16});
  for (std::size_t i = 0; i < 16; ++i) block.data()[i] = static_cast<float>(i);
  // Bin b's real part sits at 2b and its imaginary part at 8 + 2b, giving the pairs (0, 8), (2,
  // 10) and (4, 12).
  Tensor strided = Tensor::borrow_strided(block.data(), 16, 4, {1, 2, 3, 1}, {16, 8, 2, 1});
  std::vector<float> spectrum(6, -1.0F);
  finish_enhancement_step(EnhancementOutput{std::move(strided), std::nullopt}, spectrum);
  EXPECT_THAT(spectrum, ElementsAre(0, 8, 2, 10, 4, 12));
}

TEST_F(EnhancementOutputTest, AnOutputShorterThanTheHopIsAFatalErrorNotARead) {
  // Eight floats need four bins, but the output has only three.
  std::vector<float> spectrum(8, -1.0F);
  EXPECT_THAT([&] { finish_enhancement_step(EnhancementOutput{output(3), std::nullopt}, spectrum); }, Fails());
  EXPECT_EQ(spectrum, std::vector<float>(8, -1.0F));  // checked before anything is written
}

TEST_F(EnhancementOutputTest, AnEmptyVoiceActivityTensorIsAFatalError) {
  std::vector<float> spectrum(2, -1.0F);
  // A zero-element tensor made outside the arena.
  Tensor empty = Tensor::zeros({0});
  EXPECT_THAT(
      [&] {
        finish_enhancement_step(EnhancementOutput{output(1), std::move(empty)}, spectrum);
      },
      FailsWith("voice-activity output is empty"));
}

TEST_F(EnhancementOutputTest, FinishingAStepAllocatesNothing) {
  // 481 bins fill 962 floats.
  std::vector<float> spectrum(2 * 481, 0.0F);
  EnhancementOutput step{output(481), voice_activity({0.25F})};
  // The scope starts after the tensors are allocated, so only the finishing step itself is
  // counted.
  nuv::testing::AllocationScope scope;
  const auto result = finish_enhancement_step(std::move(step), spectrum);
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(result, 0.25F);
}

}  // namespace
}  // namespace nuv
