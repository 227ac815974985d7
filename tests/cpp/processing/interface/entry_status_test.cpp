// Every status the processor, detector and context entries give, entry by entry, as one
// table: null pointers, model kinds, initialisation, rates, the block-size rule and
// parameter ranges.

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "nuv.h"
#include "processing/model_files.h"
#include "processing/scripted_runner.h"
#include "support/special_floats.h"

namespace {

using nuv::testing::LoadedModel;

using nuv::testing::kNaN;

// Fixture that gives every test two of each handle kind. processor_ and vad_ are initialised at
// 48000 Hz with 480-sample blocks and each has a context. fresh_processor_ and fresh_vad_ are
// created but never initialised, so rows can use them to reach the not-initialised status or to
// try initialise arguments without changing the handles other rows rely on.
class EntryStatus : public ::testing::Test {
 protected:
  // Each ASSERT_EQ stops SetUp at its first failure. Handles not reached yet stay nullptr, and
  // TearDown still runs afterwards. Only processor_ and vad_ get initialised and get a context;
  // the fresh handles are left exactly as created.
  void SetUp() override {
    ASSERT_EQ(nuv_processor_create(&processor_, default_model_.get(), nullptr), NUV_OK);
    ASSERT_EQ(nuv_processor_create(&fresh_processor_, default_model_.get(), nullptr), NUV_OK);
    ASSERT_EQ(nuv_processor_initialize(processor_, 48000, 480, false), NUV_OK);
    ASSERT_EQ(nuv_processor_context_create(&processor_context_, processor_), NUV_OK);
    vad_ = nuv::testing::scripted_vad(*vad_model_, vad_runner_);
    fresh_vad_ = nuv::testing::scripted_vad(*vad_model_, fresh_vad_runner_);
    ASSERT_EQ(nuv_vad_initialize(vad_, 48000, 480, false), NUV_OK);
    ASSERT_EQ(nuv_vad_context_create(&vad_context_, vad_), NUV_OK);
  }
  // Releases everything in reverse order of creation, so each context is destroyed before the
  // processor or detector it was created from.
  void TearDown() override {
    nuv_vad_context_destroy(vad_context_);
    nuv_vad_destroy(fresh_vad_);
    nuv_vad_destroy(vad_);
    nuv_processor_context_destroy(processor_context_);
    nuv_processor_destroy(fresh_processor_);
    nuv_processor_destroy(processor_);
  }

  // The code an entry gives when creating from a model file.
  static NuvErrorCode create_processor(const std::vector<std::byte>& bytes) {
    // The model is loaded into a local LoadedModel that lives for the whole call. The handle is
    // created and destroyed inside that lifetime.
    LoadedModel model(bytes);
    // A load failure is shifted up by 1000 so it cannot be mistaken for a status from
    // nuv_processor_create. For example, a load status of 100 comes back as 1100, so a row
    // expecting 100 passes only if loading succeeded and creation itself answered 100.
    if (model.status() != NUV_OK) return 1000 + model.status();
    NuvProcessor* p = nullptr;
    const NuvErrorCode status = nuv_processor_create(&p, model.get(), nullptr);
    // p starts as nullptr and is destroyed on both success and failure, so a created handle is not
    // left behind.
    nuv_processor_destroy(p);
    return status;
  }
  // Same shape as create_processor, but for detectors: a load failure comes back offset by 1000,
  // and the handle made from the local model is destroyed before returning.
  static NuvErrorCode create_vad(const std::vector<std::byte>& bytes) {
    LoadedModel model(bytes);
    if (model.status() != NUV_OK) return 1000 + model.status();
    NuvVad* v = nullptr;
    const NuvErrorCode status = nuv_vad_create(&v, model.get(), nullptr);
    nuv_vad_destroy(v);
    return status;
  }

  // Declared before the handle members and initialised before SetUp runs. SetUp creates both
  // processors from it, and the status table borrows it through default_model_.get().
  LoadedModel default_model_{nuv::testing::default_model()};
  std::unique_ptr<nuv::DecodedModel> vad_model_ = nuv::testing::decoded_model(nuv::testing::vad_metadata());
  NuvProcessor* processor_ = nullptr;
  NuvProcessor* fresh_processor_ = nullptr;
  NuvProcessorContext* processor_context_ = nullptr;
  NuvVad* vad_ = nullptr;
  NuvVad* fresh_vad_ = nullptr;
  NuvVadContext* vad_context_ = nullptr;
  // Both runner pointers start as nullptr and are passed to scripted_vad in SetUp. The code shown
  // here reads them nowhere else.
  nuv::testing::ScriptedRunner* vad_runner_ = nullptr;
  nuv::testing::ScriptedRunner* fresh_vad_runner_ = nullptr;
};

// Runs every row against the fixture's live handles, in table order. Rows that succeed change
// state for the rows after them: the processor processes one block and ends its session twice, and
// the detector context's parameters are changed.
TEST_F(EntryStatus, EveryEntryAnswersWithItsStatusTable) {
  // 480 matches the block size given to both initialise calls in SetUp. The 479 and 481 blocks are
  // one sample short and one sample long of it.
  std::vector<float> block(480, 0.5f), short_block(479, 0.5f), long_block(481, 0.5f);
  // These out-variables are captured by reference. The null-argument rows pass their addresses so
  // that the argument under test is the only null one.
  NuvProcessor* p = nullptr;
  NuvVad* v = nullptr;
  NuvProcessorContext* pc = nullptr;
  NuvVadContext* vc = nullptr;
  size_t size = 0;
  float value = 0.0f;
  bool flag = false;
  // Borrowed from default_model_, which keeps ownership, so rows may pass it any number of times.
  const NuvModel* model = default_model_.get();

  // entry labels each expectation's failure message, call performs the entry, and expected is the
  // exact status it must return.
  struct Row {
    std::string entry;
    std::function<NuvErrorCode()> call;
    NuvErrorCode expected;
  };
  // Building the table only stores the lambdas; none runs until the loop below. They therefore see
  // the fixture in whatever state the earlier rows left it.
  const std::vector<Row> table = {
      // nuv_processor_create
      {"processor_create null out", [&] { return nuv_processor_create(nullptr, model, nullptr); }, 1},
      {"processor_create null model", [&] { return nuv_processor_create(&p, nullptr, nullptr); }, 1},
      {"processor_create detector model",
       [&] { return create_processor(nuv::testing::passthrough_model(nuv::testing::vad_metadata_bytes())); }, 105},
      {"processor_create analysis model",
       [&] { return create_processor(nuv::testing::passthrough_model(nuv::testing::analysis_metadata_bytes())); }, 105},
      {"processor_create enhancement model", [&] { return create_processor(nuv::testing::enhancement_model()); }, 0},
      {"processor_create NaN default level",
       [&] {
         // This row expects 100 from nuv_processor_create itself; a refused load would show up as
         // 1100 instead. The only special argument is kNaN, which the row name calls the default
         // level.
         return create_processor(
             nuv::testing::passthrough_model(nuv::testing::enhancement_metadata_bytes(16000, 512, 512, 128, 0, kNaN)));
       },
       100},
      {"processor_create infinite level scale",
       [&] {
         // Same pattern as the NaN row, with infinity in the position the row name calls the level
         // scale. A match again requires the model to load and creation to answer 100.
         return create_processor(nuv::testing::passthrough_model(nuv::testing::enhancement_metadata_bytes(
             16000, 512, 512, 128, 0, 1.0f, std::numeric_limits<float>::infinity())));
       },
       100},
      {"model_create_from_file working memory above the bound",
       [&] { return LoadedModel(nuv::testing::passthrough_model({}, ~std::uint64_t{0})).status(); }, 100},
      {"processor_create with telemetry configuration",
       [&] {
         // Checks that creating with a non-null telemetry configuration gives 0. The handle is
         // destroyed at once, so it never takes part in other rows.
         NuvOtelConfig otel{1, "session", 0};
         NuvProcessor* q = nullptr;
         const NuvErrorCode s = nuv_processor_create(&q, model, &otel);
         nuv_processor_destroy(q);
         return s;
       },
       0},
      // nuv_vad_create
      {"vad_create null out", [&] { return nuv_vad_create(nullptr, model, nullptr); }, 1},
      {"vad_create null model", [&] { return nuv_vad_create(&v, nullptr, nullptr); }, 1},
      {"vad_create enhancement model", [&] { return create_vad(nuv::testing::default_model()); }, 105},
      {"vad_create detector model without a runner",
       [&] { return create_vad(nuv::testing::passthrough_model(nuv::testing::vad_metadata_bytes())); }, 105},
      // nuv_processor_initialize
      {"processor_initialize null", [&] { return nuv_processor_initialize(nullptr, 48000, 480, false); }, 1},
      {"processor_initialize 7999 Hz", [&] { return nuv_processor_initialize(fresh_processor_, 7999, 80, false); }, 4},
      {"processor_initialize 192001 Hz",
       [&] { return nuv_processor_initialize(fresh_processor_, 192001, 1920, false); }, 4},
      {"processor_initialize block 0", [&] { return nuv_processor_initialize(fresh_processor_, 48000, 0, true); }, 4},
      // nuv_processor_process
      {"processor_process null handle", [&] { return nuv_processor_process(nullptr, block.data(), 480); }, 1},
      {"processor_process null audio", [&] { return nuv_processor_process(processor_, nullptr, 480); }, 1},
      {"processor_process not initialised", [&] { return nuv_processor_process(fresh_processor_, block.data(), 480); },
       3},
      {"processor_process short fixed block",
       [&] { return nuv_processor_process(processor_, short_block.data(), 479); }, 5},
      {"processor_process long fixed block", [&] { return nuv_processor_process(processor_, long_block.data(), 481); },
       5},
      {"processor_process", [&] { return nuv_processor_process(processor_, block.data(), 480); }, 0},
      // nuv_processor_terminate_session
      {"processor_terminate_session null", [&] { return nuv_processor_terminate_session(nullptr); }, 1},
      {"processor_terminate_session", [&] { return nuv_processor_terminate_session(processor_); }, 0},
      {"processor_terminate_session again", [&] { return nuv_processor_terminate_session(processor_); }, 0},
      // processor contexts
      {"processor_context_create null out", [&] { return nuv_processor_context_create(nullptr, processor_); }, 1},
      {"processor_context_create null processor", [&] { return nuv_processor_context_create(&pc, nullptr); }, 1},
      {"processor_context_get_audio_delay null context",
       [&] { return nuv_processor_context_get_audio_delay(nullptr, &size); }, 1},
      {"processor_context_get_audio_delay null out",
       [&] { return nuv_processor_context_get_audio_delay(processor_context_, nullptr); }, 1},
      {"processor_context_get_parameter null context",
       [&] { return nuv_processor_context_get_parameter(nullptr, 1, &value); }, 1},
      {"processor_context_get_parameter null out",
       [&] { return nuv_processor_context_get_parameter(processor_context_, 1, nullptr); }, 1},
      {"processor_context_set_parameter null", [&] { return nuv_processor_context_set_parameter(nullptr, 1, 0.5f); },
       1},
      {"processor_context_set_parameter level 1.5",
       [&] { return nuv_processor_context_set_parameter(processor_context_, 1, 1.5f); }, 2},
      {"processor_context_set_parameter level -0.1",
       [&] { return nuv_processor_context_set_parameter(processor_context_, 1, -0.1f); }, 2},
      {"processor_context_set_parameter level NaN",
       [&] { return nuv_processor_context_set_parameter(processor_context_, 1, kNaN); }, 2},
      {"processor_context_set_parameter bypass NaN",
       [&] { return nuv_processor_context_set_parameter(processor_context_, 0, kNaN); }, 2},
      {"processor_context_set_parameter level 0.5",
       [&] { return nuv_processor_context_set_parameter(processor_context_, 1, 0.5f); }, 0},
      {"processor_context_reset null", [&] { return nuv_processor_context_reset(nullptr); }, 1},
      // nuv_vad_initialize
      {"vad_initialize null", [&] { return nuv_vad_initialize(nullptr, 48000, 480, false); }, 1},
      {"vad_initialize 7999 Hz", [&] { return nuv_vad_initialize(fresh_vad_, 7999, 80, false); }, 4},
      {"vad_initialize 192001 Hz", [&] { return nuv_vad_initialize(fresh_vad_, 192001, 1920, false); }, 4},
      {"vad_initialize block 0", [&] { return nuv_vad_initialize(fresh_vad_, 48000, 0, false); }, 4},
      // nuv_vad_process
      {"vad_process null handle", [&] { return nuv_vad_process(nullptr, block.data(), 480); }, 1},
      {"vad_process null audio", [&] { return nuv_vad_process(vad_, nullptr, 480); }, 1},
      {"vad_process not initialised", [&] { return nuv_vad_process(fresh_vad_, block.data(), 480); }, 3},
      {"vad_process block above the block size", [&] { return nuv_vad_process(vad_, long_block.data(), 481); }, 5},
      {"vad_process short fixed block", [&] { return nuv_vad_process(vad_, short_block.data(), 479); }, 5},
      {"vad_process", [&] { return nuv_vad_process(vad_, block.data(), 480); }, 0},
      // nuv_vad_terminate_session
      {"vad_terminate_session null", [&] { return nuv_vad_terminate_session(nullptr); }, 1},
      {"vad_terminate_session", [&] { return nuv_vad_terminate_session(vad_); }, 0},
      // detector contexts
      {"vad_context_create null out", [&] { return nuv_vad_context_create(nullptr, vad_); }, 1},
      {"vad_context_create null detector", [&] { return nuv_vad_context_create(&vc, nullptr); }, 1},
      {"vad_context_get_prediction_delay null", [&] { return nuv_vad_context_get_prediction_delay(nullptr, &size); },
       1},
      {"vad_context_get_prediction_delay null out",
       [&] { return nuv_vad_context_get_prediction_delay(vad_context_, nullptr); }, 1},
      {"vad_context_get_raw_probability null", [&] { return nuv_vad_context_get_raw_probability(nullptr, &value); }, 1},
      {"vad_context_get_raw_probability null out",
       [&] { return nuv_vad_context_get_raw_probability(vad_context_, nullptr); }, 1},
      {"vad_context_is_speech_detected null", [&] { return nuv_vad_context_is_speech_detected(nullptr, &flag); }, 1},
      {"vad_context_is_speech_detected null out",
       [&] { return nuv_vad_context_is_speech_detected(vad_context_, nullptr); }, 1},
      {"vad_context_get_parameter null", [&] { return nuv_vad_context_get_parameter(nullptr, 0, &value); }, 1},
      {"vad_context_get_parameter null out", [&] { return nuv_vad_context_get_parameter(vad_context_, 0, nullptr); },
       1},
      {"vad_context_set_parameter null", [&] { return nuv_vad_context_set_parameter(nullptr, 0, 0.5f); }, 1},
      {"vad_context_set_parameter hold 3.0 (300 hops)",
       [&] { return nuv_vad_context_set_parameter(vad_context_, 0, 3.0f); }, 0},
      {"vad_context_set_parameter hold 3.01", [&] { return nuv_vad_context_set_parameter(vad_context_, 0, 3.01f); }, 2},
      {"vad_context_set_parameter hold -0.1", [&] { return nuv_vad_context_set_parameter(vad_context_, 0, -0.1f); }, 2},
      {"vad_context_set_parameter hold NaN", [&] { return nuv_vad_context_set_parameter(vad_context_, 0, kNaN); }, 2},
      {"vad_context_set_parameter sensitivity 1.1",
       [&] { return nuv_vad_context_set_parameter(vad_context_, 1, 1.1f); }, 2},
      {"vad_context_set_parameter sensitivity NaN",
       [&] { return nuv_vad_context_set_parameter(vad_context_, 1, kNaN); }, 2},
      {"vad_context_set_parameter minimum 1.0", [&] { return nuv_vad_context_set_parameter(vad_context_, 2, 1.0f); },
       0},
      {"vad_context_set_parameter minimum 1.5", [&] { return nuv_vad_context_set_parameter(vad_context_, 2, 1.5f); },
       2},
      {"vad_context_reset null", [&] { return nuv_vad_context_reset(nullptr); }, 1},
  };
  // EXPECT_EQ rather than ASSERT_EQ, so every row still runs after one fails, and each failure is
  // reported under its entry name.
  for (const Row& row : table) EXPECT_EQ(row.call(), row.expected) << row.entry;
}

TEST_F(EntryStatus, FailedCallsLeaveStateAndCallerBuffersAsDocumented) {
  // A processor refusing a block zeroes the caller's samples; one not initialised leaves them.
  std::vector<float> block(479, 0.5f);
  // 479 samples is one short of the fixed 480-sample block. The call returns 5, and the loop then
  // requires every sample in the caller's buffer to be zero.
  EXPECT_EQ(nuv_processor_process(processor_, block.data(), block.size()), 5u);
  for (float v : block) ASSERT_EQ(v, 0.0f);
  block.assign(480, 0.5f);
  // An uninitialised processor returns 3 and leaves all 480 samples at 0.5. So the block-size
  // refusal writes to the buffer, while the not-initialised refusal does not.
  EXPECT_EQ(nuv_processor_process(fresh_processor_, block.data(), block.size()), 3u);
  for (float v : block) ASSERT_EQ(v, 0.5f);

  // A detector never writes the caller's samples.
  for (size_t n : {500u, 240u}) {
    std::vector<float> audio(n, 0.5f);
    EXPECT_EQ(nuv_vad_process(vad_, audio.data(), n), 5u);
    for (float v : audio) ASSERT_EQ(v, 0.5f);
  }
  // A failed initialise leaves the detector without its copy buffer: not initialised.
  EXPECT_EQ(nuv_vad_initialize(vad_, 7999, 80, false), 4u);
  block.assign(480, 0.5f);
  EXPECT_EQ(nuv_vad_process(vad_, block.data(), 480), 3u);

  // Parameters out of range leave the old value.
  float value = 0.0f;
  // Sets a known level of 0.25 first, so the read-back after the rejected 1.5 shows the value the
  // failed call kept.
  ASSERT_EQ(nuv_processor_context_set_parameter(processor_context_, 1, 0.25f), 0u);
  EXPECT_EQ(nuv_processor_context_set_parameter(processor_context_, 1, 1.5f), 2u);
  ASSERT_EQ(nuv_processor_context_get_parameter(processor_context_, 1, &value), 0u);
  EXPECT_EQ(value, 0.25f);
  // The same check for detector parameter 0: 0.2 is accepted, and 3.5 is rejected because it lies
  // above the 3.0 the status table accepts. Reading back must still give 0.2.
  ASSERT_EQ(nuv_vad_context_set_parameter(vad_context_, 0, 0.2f), 0u);
  EXPECT_EQ(nuv_vad_context_set_parameter(vad_context_, 0, 3.5f), 2u);
  ASSERT_EQ(nuv_vad_context_get_parameter(vad_context_, 0, &value), 0u);
  EXPECT_EQ(value, 0.2f);

  // A core without a speech decision has no detector context.
  const auto enhancement = nuv::testing::decoded_model(nuv::ModelMetadata{nuv::ModelMetadata::DefaultEnhancement{}});
  nuv::testing::ScriptedRunner* runner = nullptr;
  // Builds a NuvVad directly around an enhancement-kind scripted core instead of going through
  // nuv_vad_create. It lives on the stack and is released when the test body ends, not through
  // nuv_vad_destroy.
  NuvVad odd(nuv::testing::scripted_core(*enhancement, nuv::RunnerKind::Enhancement, runner), nuv::SharedMappedModel());
  NuvVadContext* context = nullptr;
  // Context creation on this detector returns 7 and must leave the out-pointer at nullptr, so
  // there is nothing to destroy.
  EXPECT_EQ(nuv_vad_context_create(&context, &odd), 7u);
  EXPECT_EQ(context, nullptr);
}

}  // namespace
