/*
 * Tests the enhancement Processor's lifecycle against the default model, whose network is
 * Passthrough, so correct output is the input shifted by the published audio delay. A processor is
 * created from a model and must be initialised with an AudioConfig before process. After a failed
 * reinitialise it refuses with NotInitialized until a later initialise succeeds. The tests also
 * cover the block-size rules for fixed and variable blocks, the model-kind check, telemetry
 * settings and session termination. They also cover lifetime across the release of the model and
 * of the processor, and what a move hands over.
 */
#include "client/processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "client/error.h"
#include "client_models.h"

namespace nuv::client {
namespace {

using testing::error_kind;
using testing::noise;

class ClientProcessor : public ::testing::Test {
 protected:
  testing::ModelFiles files_;
  Model model_ = files_.default_model();
};

// Runs `input` through in blocks of `block` samples and checks that the output is the
// input delayed by the published audio delay (Passthrough).
void expect_delayed_passthrough(Processor& processor, size_t block) {
  // Forty blocks leave plenty of output past the delay to compare; the copy is processed in place
  // while `input` stays as the reference.
  const std::vector<float> input = noise(block * 40);
  std::vector<float> output = input;
  for (size_t start = 0; start < output.size(); start += block) processor.process(output.data() + start, block);
  // The delay is read after processing, so it reflects the configuration the processor holds now.
  const size_t delay = processor.get_context().audio_delay();
  ASSERT_LT(delay, output.size());
  for (size_t i = 0; i < output.size(); ++i) {
    // The first `delay` samples are expected to be silent; e.g. with a delay of 960, output[960]
    // must equal input[0] and output[959] must be 0.
    const float expected = i < delay ? 0.0f : input[i - delay];
    ASSERT_NEAR(output[i], expected, 1e-6f) << "sample " << i << ", delay " << delay;
  }
}

TEST_F(ClientProcessor, ProcessesAfterInitialiseWithTheInputDelayedByTheAudioDelay) {
  Processor processor = Processor::create(model_);
  EXPECT_FALSE(processor.initialized());
  processor.initialize(AudioConfig{48000, 480, false});
  EXPECT_TRUE(processor.initialized());
  expect_delayed_passthrough(processor, 480);
}

TEST_F(ClientProcessor, ProcessBeforeInitialiseFailsWithoutReachingTheLibrary) {
  Processor processor = Processor::create(model_);
  std::vector<float> samples = noise(480);
  const std::vector<float> before = samples;
  EXPECT_EQ(error_kind([&] { processor.process(samples.data(), samples.size()); }), SdkErrorKind::NotInitialized);
  // The refused call must leave the buffer exactly as it was.
  EXPECT_EQ(samples, before);
  // A moved-from processor holds a null handle: had the flag check let the call
  // through, the library would report a null pointer (an InternalFault).
  Processor moved = std::move(processor);
  EXPECT_EQ(error_kind([&] { processor.process(samples.data(), samples.size()); }), SdkErrorKind::NotInitialized);
}

TEST_F(ClientProcessor, AFailedReinitialiseKeepsTheFlagAndTheLibraryThenRefusesToProcess) {
  Processor processor = Processor::create(model_);
  processor.initialize(AudioConfig{48000, 480, false});
  EXPECT_EQ(error_kind([&] {
              // 7999 Hz is refused as unsupported, and the earlier 48 kHz setup is not left usable
              // either.
              processor.initialize(AudioConfig{7999, 80, false});
            }),
            SdkErrorKind::AudioConfigUnsupported);
  // initialized() still reports true here while process refuses with NotInitialized, so the flag
  // alone does not say that processing will run.
  EXPECT_TRUE(processor.initialized());
  std::vector<float> samples(480, 0.25f);
  EXPECT_EQ(error_kind([&] { processor.process(samples.data(), samples.size()); }), SdkErrorKind::NotInitialized);
  // A later successful initialise at 16 kHz with 160-sample blocks restores normal processing.
  processor.initialize(AudioConfig{16000, 160, false});
  expect_delayed_passthrough(processor, 160);
}

TEST_F(ClientProcessor, ABlockThatBreaksTheBlockSizeRuleIsAMismatch) {
  Processor processor = Processor::create(model_);
  processor.initialize(AudioConfig{48000, 480, false});
  std::vector<float> samples(481, 0.5f);
  // With fixed blocks of 480, both a 481-sample block and an empty block are mismatches.
  EXPECT_EQ(error_kind([&] { processor.process(samples.data(), 481); }), SdkErrorKind::AudioConfigMismatch);
  EXPECT_EQ(error_kind([&] { processor.process(samples.data(), 0); }), SdkErrorKind::AudioConfigMismatch);
  processor.initialize(AudioConfig{48000, 480, true});
  processor.process(samples.data(), 0);  // variable blocks may be empty
  // Once variable blocks are configured, a length other than the configured 480 is accepted, here
  // 100 of the 481 samples.
  processor.process(samples.data(), 100);
}

TEST_F(ClientProcessor, RefusesAModelOfAnotherKind) {
  const Model vad = files_.vad_model();
  EXPECT_EQ(error_kind([&] { Processor::create(vad); }), SdkErrorKind::ModelTypeUnsupported);
}

TEST_F(ClientProcessor, TelemetrySettingsReachCreation) {
  // Telemetry is off, with a session text and a value of 1000; terminate_session must still
  // succeed on it.
  Processor off = Processor::create(model_, OtelSettings{false, std::string("session"), 1000});
  off.terminate_session();
  EXPECT_EQ(error_kind([&] {
              // The session text holds an embedded NUL, built with an explicit length of 3, and
              // creation fails with Internal.
              Processor::create(model_, OtelSettings{false, std::string("a\0b", 3), 0});
            }),
            SdkErrorKind::Internal);
}

TEST_F(ClientProcessor, TerminateSessionTwiceAndProcessingGoesOn) {
  Processor processor = Processor::create(model_, OtelSettings{false, std::nullopt, 0});
  processor.initialize(AudioConfig{44100, 441, false});
  // Ending the session twice is allowed and leaves the processor initialised and processing
  // normally.
  processor.terminate_session();
  processor.terminate_session();
  EXPECT_TRUE(processor.initialized());
  expect_delayed_passthrough(processor, 441);
}

TEST_F(ClientProcessor, OutlivesItsModelAndItsContextOutlivesIt) {
  std::optional<Processor> processor = Processor::create(model_);
  model_ = Model(files_.default_model());  // the first model object is released here
  processor->initialize(AudioConfig{16000, 160, false});
  expect_delayed_passthrough(*processor, 160);
  const ProcessorContext context = processor->get_context();
  const size_t delay = context.audio_delay();
  // Destroying the processor must leave the context usable: the delay read before still reads the
  // same, and parameters can still be set and read.
  processor.reset();
  EXPECT_EQ(context.audio_delay(), delay);
  context.set_parameter(1, 0.5f);
  EXPECT_EQ(context.parameter(1), 0.5f);
}

TEST_F(ClientProcessor, MovesHandOverTheHandleAndTheFlag) {
  Processor first = Processor::create(model_);
  first.initialize(AudioConfig{48000, 480, false});
  // The raw handle is kept only to compare against after the move.
  NuvProcessor* handle = first.handle();
  Processor second = std::move(first);
  // The moved-from processor holds a null handle and reports itself uninitialised.
  EXPECT_EQ(first.handle(), nullptr);
  EXPECT_FALSE(first.initialized());
  EXPECT_EQ(second.handle(), handle);
  EXPECT_TRUE(second.initialized());
  second = Processor::create(model_);  // releases the first handle
  // Move-assigning a fresh, uninitialised processor replaces the initialised flag as well as the
  // handle.
  EXPECT_FALSE(second.initialized());
}

}  // namespace
}  // namespace nuv::client
