#include "client/processor_async.h"

#include <gtest/gtest.h>

#include <vector>

#include "client/error.h"
#include "client_models.h"

namespace nuv::client {
namespace {

using testing::noise;

// The SdkError kind of a failed outcome, or nullopt for success.
std::optional<SdkErrorKind> kind_of(const std::exception_ptr& error) {
  if (!error) return std::nullopt;
  try {
    std::rethrow_exception(error);
  } catch (const SdkError& e) {
    return e.kind();
  }
}

template <class F>
std::optional<SdkErrorKind> sync_kind(F&& operation) {
  try {
    operation();
  } catch (const SdkError& e) {
    return e.kind();
  }
  return std::nullopt;
}

class ClientProcessorAsync : public ::testing::Test {
 protected:
  testing::ModelFiles files_;
  Model model_ = files_.default_model();
};

// The calls run on the worker pool's threads: the test is also one of the *Concurrent
// ones that run under ThreadSanitizer.
using ClientProcessorAsyncConcurrent = ClientProcessorAsync;

// The same script of calls on an asynchronous processor and on its synchronous
// twin gives the same outcomes and the same audio.
TEST_F(ClientProcessorAsyncConcurrent, FollowsASynchronousTwinCallForCall) {
  ProcessorAsync async = ProcessorAsync::create(model_);
  Processor twin = Processor::create(model_);
  const struct Step {
    enum { Initialize, Process, Terminate } op;
    AudioConfig config;
    size_t samples;
  } script[] = {
      {Step::Process, {}, 480},  // not initialised: the library is not reached
      {Step::Initialize, {48000, 480, false}, 0},
      {Step::Process, {}, 480},
      {Step::Process, {}, 0},  // the library's own rule decides
      {Step::Process, {}, 481},
      {Step::Terminate, {}, 0},
      {Step::Terminate, {}, 0},                  // twice: the library is asked twice
      {Step::Process, {}, 480},                  // processing goes on
      {Step::Initialize, {7999, 80, false}, 0},  // fails after a success: the flag stays
      {Step::Process, {}, 480},
      {Step::Initialize, {48000, 480, true}, 0},
      {Step::Process, {}, 240},
  };
  for (size_t i = 0; i < std::size(script); ++i) {
    const Step& step = script[i];
    SCOPED_TRACE(i);
    if (step.op == Step::Process) {
      std::vector<float> block = noise(step.samples);
      std::vector<float> expected = block;
      const auto twin_kind = sync_kind([&] {
        float none = 0.0f;
        twin.process(expected.empty() ? &none : expected.data(), expected.size());
      });
      auto outcome = run_and_wait<std::vector<float>>(
          [&](auto receiver) { return async.process(std::vector<float>(block), std::move(receiver)); });
      ASSERT_EQ(kind_of(outcome.error()), twin_kind);
      if (outcome.ok()) {
        EXPECT_EQ(outcome.take(), expected);
      }
    } else {
      const auto twin_kind =
          sync_kind([&] { step.op == Step::Initialize ? twin.initialize(step.config) : twin.terminate_session(); });
      auto outcome = run_and_wait<Done>([&](auto receiver) {
        return step.op == Step::Initialize ? async.initialize(step.config, std::move(receiver))
                                           : async.terminate_session(std::move(receiver));
      });
      ASSERT_EQ(kind_of(outcome.error()), twin_kind);
    }
  }
  EXPECT_EQ(async.get_context().audio_delay(), twin.get_context().audio_delay());
}

TEST_F(ClientProcessorAsync, RefusesAModelOfAnotherKind) {
  const Model vad = files_.vad_model();
  EXPECT_EQ(testing::error_kind([&] { ProcessorAsync::create(vad); }), SdkErrorKind::ModelTypeUnsupported);
}

}  // namespace
}  // namespace nuv::client
