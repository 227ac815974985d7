/*
 * Tests `ProcessorCore` through `core_from_runner`, `core_initialize` and `core_process`, using a
 * `ScriptedRunner` that counts steps and resets, replays scripted probabilities and can be told to
 * fail at a given step. The test writes to the core's control block as a host context would, for
 * example to request a reset or change the level, bypass or sensitivity, and checks the published
 * fields there. The cases cover the published delay, refused rates and block sizes, the detector
 * path with its hysteresis, the fatal-error latch, reset requests, clearing an idle model, counter
 * rescaling, and refusal of unsupported runner kinds and non-finite metadata.
 */
#include "processing/core/processor_core.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "processing/mixer_settings_cases.h"
#include "processing/scripted_runner.h"

namespace nuv::processing {
namespace {

using nuv::testing::ScriptedRunner;

// Gaussian noise with standard deviation 0.1, seeded so every run sees the same signal.
std::vector<float> noise(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  std::vector<float> x(n);
  for (float& v : x) v = normal(rng);
  return x;
}

// A core around a scripted runner, with the decoded model it borrows from.
struct ScriptedCore {
  // Members are initialised in declaration order (model, runner, core), so `runner` already holds
  // `nullptr` when `scripted_core` is called and the core is built after the model it borrows
  // from.
  explicit ScriptedCore(ModelMetadata metadata, RunnerKind kind = RunnerKind::Enhancement)
      : model(nuv::testing::decoded_model(std::move(metadata))),
        core(nuv::testing::scripted_core(*model, kind, runner)) {}
  // The destructor body runs before the members are destroyed, so the core is released while the
  // model is still alive.
  ~ScriptedCore() { release_core(*core); }

  // Returns `nullopt` on success, which is why the tests use `ASSERT_FALSE` for success.
  std::optional<ProcessingError> process(std::vector<float>& block) { return core_process(*core, block); }

  std::unique_ptr<DecodedModel> model;
  ScriptedRunner* runner = nullptr;
  std::unique_ptr<ProcessorCore> core;
};

TEST(ProcessorCore, PublishesTheDelayOfTheWholeRoad) {
  struct Case {
    ModelMetadata metadata;
    std::uint32_t rate;
    std::size_t block;
    bool variable;
    std::size_t delay;
  };
  // Every expected value here fits re-blocking latency + FFT + hop × (look-ahead − 1) at the
  // stream rate. The re-blocking latency is hop − gcd(block, hop), or hop − 1 for variable blocks.
  // For example, 16000 Hz with blocks of 100 and hop 128 gives 128 − 4 + 512 + 128 = 764, and
  // 44100 Hz with blocks of 512 and hop 441 gives 440 + 882 − 441 = 881.
  const Case cases[] = {
      {ModelMetadata{ModelMetadata::DefaultEnhancement{}}, 48000, 480, false, 480},  // 0 + 960 - 480
      {ModelMetadata{ModelMetadata::DefaultEnhancement{}}, 16000, 160, false, 160},
      {ModelMetadata{ModelMetadata::DefaultEnhancement{}}, 44100, 512, false, 441 - 1 + 882 - 441},
      {ModelMetadata{ModelMetadata::DefaultEnhancement{}}, 48000, 480, true, 479 + 480},
      {nuv::testing::enhancement_metadata(48000, 960, 960, 480, 2), 48000, 480, false, 1440},
      {nuv::testing::enhancement_metadata(16000, 512, 400, 128, 2), 16000, 100, false, 124 + 512 + 128},
  };
  for (const Case& c : cases) {
    ScriptedCore s(c.metadata);
    const auto& native = s.core->pipeline->stft_config;
    // Before initialisation the control block already holds the native-rate delay, with no
    // re-blocking term.
    EXPECT_EQ(s.core->control->audio_delay,
              native.fft_size + native.hop_size * (s.core->pipeline->lookahead_frames - 1));
    ASSERT_FALSE(core_initialize(*s.core, c.rate, c.block, c.variable));
    EXPECT_EQ(s.core->audio_delay, c.delay) << c.rate << " " << c.block;
    EXPECT_EQ(s.core->control->audio_delay, c.delay);
    // Each case builds a fresh core, and a successful initialise resets its runner exactly once.
    EXPECT_EQ(s.runner->resets, 1u);
  }
}

TEST(ProcessorCore, InitializeRefusesConfigurationsThatCannotBeReblocked) {
  ScriptedCore s(ModelMetadata{ModelMetadata::DefaultEnhancement{}});
  std::vector<float> block(480, 0.5f);
  EXPECT_EQ(s.process(block), ProcessingError::NotInitialized);
  EXPECT_EQ(block[0], 0.5f);  // untouched
  // Rates below 8000 or above 192000, a zero rate and a zero block size are all refused, and the
  // core stays uninitialised.
  for (auto [rate, size] : {std::pair<std::uint32_t, std::size_t>{7999, 480}, {192001, 480}, {0, 480}, {48000, 0}}) {
    EXPECT_EQ(core_initialize(*s.core, rate, size, false), ProcessingError::AudioConfigUnsupported) << rate;
    EXPECT_FALSE(s.core->initialized);
  }
  // Both bounds are inclusive: 8000 and 192000 are accepted.
  ASSERT_FALSE(core_initialize(*s.core, 8000, 80, false));
  ASSERT_FALSE(core_initialize(*s.core, 192000, 1920, false));
  // A block size this large cannot be sized for buffering, so it is refused.
  EXPECT_EQ(core_initialize(*s.core, 48000, std::numeric_limits<std::size_t>::max(), false),
            ProcessingError::AudioConfigUnsupported);
  // A refused initialise also undoes the earlier successful ones: processing is refused again.
  EXPECT_EQ(s.process(block), ProcessingError::NotInitialized);

  // A native hop that vanishes at the lowest rate, and a look-ahead whose delay overflows.
  ScriptedCore tiny(nuv::testing::enhancement_metadata(192000, 4, 4, 1, 0));
  // A native hop of 1 at 192000 Hz scales to 1 × 8000 / 192000, which is 0 in integer arithmetic
  // at 8000 Hz, so the configuration is refused.
  EXPECT_EQ(core_initialize(*tiny.core, 8000, 1, false), ProcessingError::AudioConfigUnsupported);
  ScriptedCore far(
      nuv::testing::enhancement_metadata(48000, 960, 960, 480, std::numeric_limits<std::size_t>::max() / 1000));
  // At 192000 Hz the hop is 1920, and 1920 × (max / 1000) exceeds `size_t`, so the delay cannot be
  // represented.
  EXPECT_EQ(core_initialize(*far.core, 192000, 1920, false), ProcessingError::AudioConfigUnsupported);
}

TEST(ProcessorCore, DetectorRoadPublishesOneDecisionPerHopAsTheHysteresisDecides) {
  const Duration min_speech{0, 20'000'000};  // 2 hops at 10 ms
  const Duration hold{0, 50'000'000};        // window 10, 5 needed to hold
  ScriptedCore s(nuv::testing::vad_metadata(48000, 960, 480, 0.5f, min_speech, hold), RunnerKind::Vad);
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> uniform(0.0f, 1.0f);
  // The script is replayed cyclically (see the modulo below), so 98 entries cover all 200 hops.
  for (int i = 0; i < 97; ++i)
    s.runner->probabilities.push_back(uniform(rng) < 0.5f ? 0.9f * uniform(rng) : 0.5f + 0.5f * uniform(rng));
  s.runner->probabilities.push_back(0.5f);  // equal to the threshold: not above

  // Variable blocks at 16000 Hz: the decision's durations are carried over to hop 160.
  VadHysteresis reference(0.5f, 0.05f, 0.02f, 48000, 480);
  reference.configure(16000, 160);
  ASSERT_FALSE(core_initialize(*s.core, 16000, 100, true));
  // This reference is taken after initialise and is used to read the published decision.
  const VadControl& control = *s.core->pipeline->vad_hysteresis->control;

  std::mt19937 lengths(7);
  std::vector<float> input = noise(16000 * 2, 3);
  std::vector<float> output;
  std::size_t published = 0, speech_hops = 0, position = 0;
  while (position < input.size()) {
    // Block lengths run from 0 to 100, so empty blocks occur and the block edges never line up
    // with hops of 160.
    const std::size_t n = std::min<std::size_t>(lengths() % 101, input.size() - position);
    // Past the midpoint, and only once, the threshold drops to 0.3 in both the core's control and
    // the reference. The `threshold() == 0.5f` guard keeps it from happening again.
    if (position > input.size() / 2 && published > 0 && reference.threshold() == 0.5f) {
      s.core->pipeline->vad_hysteresis->control->sensitivity = 0.3f;  // a context's change
      reference.set_threshold(0.3f);
    }
    std::vector<float> block(input.begin() + position, input.begin() + position + n);
    ASSERT_FALSE(s.process(block));
    output.insert(output.end(), block.begin(), block.end());
    position += n;
    // `steps` counts the hops the core ran. Every new hop is replayed into the reference in order,
    // because the hysteresis depends on the whole history.
    for (; published < s.runner->steps; ++published) {
      const float p = s.runner->probabilities[published % s.runner->probabilities.size()];
      const bool d = reference.step(p);
      speech_hops += d;
      if (published + 1 == s.runner->steps) {  // the last hop of the call is what stays published
        ASSERT_EQ(control.speech_detected, d) << published;
        ASSERT_EQ(control.raw_probability, p) << published;
      }
    }
  }
  // 32000 samples / 160 = 200 hops.
  EXPECT_EQ(published, input.size() / 160);
  // Two floats for each of the 481 bins: the model keeps its native 960-point bin count at 16000
  // Hz.
  EXPECT_EQ(s.runner->last_spectrum_floats, 2u * 481u);
  // Both counters advance by one hop (160 samples) per decision. Only hops decided as speech count
  // toward `speech_samples`.
  EXPECT_EQ(s.core->speech_samples, speech_hops * 160);
  EXPECT_EQ(s.core->processed_samples, published * 160);
  // The detector hands its input back delayed by the re-blocking latency alone.
  for (std::size_t i = 0; i < output.size(); ++i) {
    // The delay is 159 = hop − 1, the re-blocking latency for variable blocks, and the output
    // before it is zero.
    ASSERT_EQ(output[i], i >= 159 ? input[i - 159] : 0.0f) << i;
  }
}

TEST(ProcessorCore, AFatalErrorFailsEveryCallUntilInitialisedAgain) {
  ScriptedCore s(ModelMetadata{ModelMetadata::DefaultEnhancement{}});
  ASSERT_FALSE(core_initialize(*s.core, 48000, 480, false));
  // The runner fails on its third step, so the first two blocks succeed.
  s.runner->fail_at_step = 3;
  std::vector<float> block(480, 0.25f);
  ASSERT_FALSE(s.process(block));
  ASSERT_FALSE(s.process(block));
  block.assign(480, 0.25f);
  // The failing block is refused as `Internal`, and its samples are zeroed.
  EXPECT_EQ(s.process(block), ProcessingError::Internal);
  for (float v : block) ASSERT_EQ(v, 0.0f);
  // The fault is latched: later calls fail without stepping the runner.
  EXPECT_EQ(s.process(block), ProcessingError::Internal);
  EXPECT_EQ(s.runner->steps, 3u);  // the faulted core no longer runs the model

  // A successful initialise clears the fault, and the runner steps again (step 4).
  ASSERT_FALSE(core_initialize(*s.core, 48000, 480, false));
  EXPECT_FALSE(s.process(block));
  EXPECT_EQ(s.runner->steps, 4u);
}

TEST(ProcessorCore, ResetRequestIsTakenOnceBeforeTheBlockSizeRule) {
  ScriptedCore s(ModelMetadata{ModelMetadata::DefaultEnhancement{}});
  ASSERT_FALSE(core_initialize(*s.core, 48000, 480, false));
  std::vector<float> block(480, 0.1f);
  ASSERT_FALSE(s.process(block));
  const std::size_t resets = s.runner->resets;

  s.core->control->reset_requested = true;
  // The request is a flag, so setting it twice still makes one reset.
  s.core->control->reset_requested = true;  // several requests make one reset
  std::vector<float> wrong(479, 0.1f);
  // The reset is taken before the block size is checked, so even a refused block consumes the
  // request, and the refused block comes back zeroed.
  EXPECT_EQ(s.process(wrong), ProcessingError::AudioConfigMismatch);
  for (float v : wrong) ASSERT_EQ(v, 0.0f);
  EXPECT_EQ(s.runner->resets, resets + 1);
  EXPECT_FALSE(s.core->control->reset_requested);
  ASSERT_FALSE(s.process(block));
  // No further reset is triggered once the flag is cleared.
  EXPECT_EQ(s.runner->resets, resets + 1);
}

TEST(ProcessorCore, AnIdleModelIsClearedOnceAndRunsAgainFromAClearState) {
  ScriptedCore s(ModelMetadata{ModelMetadata::DefaultEnhancement{}});
  ASSERT_FALSE(core_initialize(*s.core, 48000, 480, false));
  std::vector<float> block(480, 0.1f);
  ASSERT_FALSE(s.process(block));
  EXPECT_TRUE(s.core->model_active);
  const std::size_t resets = s.runner->resets, steps = s.runner->steps;

  for (float level : {0.0f, std::numeric_limits<float>::quiet_NaN()}) {  // NaN is not above 0
    // A level that is not above zero makes the model idle: it is cleared once and no longer
    // stepped.
    s.core->control->enhancement_level = level;
    ASSERT_FALSE(s.process(block));
    ASSERT_FALSE(s.process(block));
    EXPECT_FALSE(s.core->model_active);
  }
  // Two idle levels over four blocks cause only one reset, made on the transition to idle.
  EXPECT_EQ(s.runner->resets, resets + 1);
  EXPECT_EQ(s.runner->steps, steps);

  s.core->control->enhancement_level = 1.0f;
  // Bypass also skips the model, with no step and no further reset.
  s.core->control->bypass = true;
  ASSERT_FALSE(s.process(block));
  EXPECT_EQ(s.runner->steps, steps);
  s.core->control->bypass = false;
  // Leaving bypass runs the model again from the already-cleared state, without another reset.
  ASSERT_FALSE(s.process(block));
  EXPECT_EQ(s.runner->steps, steps + 1);
  EXPECT_EQ(s.runner->resets, resets + 1);
}

TEST(ProcessorCore, BlockSizeRuleForFixedAndVariableBlocks) {
  ScriptedCore s(ModelMetadata{ModelMetadata::DefaultEnhancement{}});
  ASSERT_FALSE(core_initialize(*s.core, 48000, 480, true));
  std::vector<float> empty;
  // With variable blocks, empty and short blocks are accepted.
  EXPECT_FALSE(s.process(empty));
  std::vector<float> short_block(7, 0.3f);
  EXPECT_FALSE(s.process(short_block));
  std::vector<float> long_block(481, 0.3f);
  // Only blocks longer than the initialised size of 480 are refused, and they come back zeroed.
  EXPECT_EQ(s.process(long_block), ProcessingError::AudioConfigMismatch);
  for (float v : long_block) ASSERT_EQ(v, 0.0f);

  ASSERT_FALSE(core_initialize(*s.core, 48000, 480, false));
  std::vector<float> almost(479, 0.3f);
  // With fixed blocks, any size other than 480 is refused.
  EXPECT_EQ(s.process(almost), ProcessingError::AudioConfigMismatch);
  for (float v : almost) ASSERT_EQ(v, 0.0f);
}

TEST(ProcessorCore, ReinitialisingAtANewRateRescalesTheCounters) {
  ScriptedCore s(ModelMetadata{ModelMetadata::DefaultEnhancement{}});
  ASSERT_FALSE(core_initialize(*s.core, 48000, 480, false));
  std::vector<float> block(480, 0.1f);
  for (int i = 0; i < 100; ++i) ASSERT_FALSE(s.process(block));
  // 100 blocks × 480 samples = 48000 samples, one second at 48000 Hz.
  EXPECT_EQ(s.core->processed_samples, 48000u);
  ASSERT_FALSE(core_initialize(*s.core, 16000, 160, false));
  // The counter is rescaled to the same second at the new rate: 48000 × 16000 / 48000 = 16000.
  EXPECT_EQ(s.core->processed_samples, 16000u);
  // A failed initialise changes no rate, so the next success rescales from the last good one.
  EXPECT_TRUE(core_initialize(*s.core, 48000, 0, false));
  ASSERT_FALSE(core_initialize(*s.core, 44100, 441, false));
  // The rescale starts from 16000 Hz, the last rate that was accepted: 16000 × 44100 / 16000 =
  // 44100.
  EXPECT_EQ(s.core->processed_samples, 44100u);
}

TEST(ProcessorCore, RefusesRunnersItCannotDrive) {
  // Analyzer and enrollment runners cannot be driven by a processing core.
  for (RunnerKind kind : {RunnerKind::Analyzer, RunnerKind::Enrollment}) {
    const auto model = nuv::testing::decoded_model(ModelMetadata{ModelMetadata::DefaultEnhancement{}});
    auto core = core_from_runner(CreatedRunner{kind, std::make_unique<ScriptedRunner>(*model, kind)}, nullptr);
    ASSERT_FALSE(core);
    EXPECT_EQ(core.error(), NUV_ERROR_MODEL_TYPE_UNSUPPORTED);
  }
  const auto model = nuv::testing::decoded_model(ModelMetadata{ModelMetadata::DefaultEnhancement{}});
  // A detector runner over an enhancement model's metadata is refused with the same code.
  auto vad = core_from_runner(CreatedRunner{RunnerKind::Vad, std::make_unique<ScriptedRunner>(*model, RunnerKind::Vad)},
                              nullptr);
  ASSERT_FALSE(vad);
  EXPECT_EQ(vad.error(), NUV_ERROR_MODEL_TYPE_UNSUPPORTED);

  // A look-ahead whose delay does not fit even at the native rate.
  const auto far = nuv::testing::decoded_model(
      nuv::testing::enhancement_metadata(48000, 960, 960, 480, std::numeric_limits<std::size_t>::max() / 4));
  auto refused = core_from_runner(
      CreatedRunner{RunnerKind::Enhancement, std::make_unique<ScriptedRunner>(*far, RunnerKind::Enhancement)}, nullptr);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), NUV_ERROR_MODEL_INVALID);

  // A NaN or infinite value in either the default level or the level scale makes the model
  // invalid.
  for (float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()}) {
    for (int field = 0; field < 2; ++field) {
      ModelMetadata md = nuv::testing::enhancement_metadata(48000, 960, 960, 480, 0);
      auto& enhancement = std::get<ModelMetadata::Enhancement>(md.variant);
      (field == 0 ? enhancement.default_enhancement_level : enhancement.enhancement_level_scale) = bad;
      const auto m = nuv::testing::decoded_model(md);
      auto core = core_from_runner(
          CreatedRunner{RunnerKind::Enhancement, std::make_unique<ScriptedRunner>(*m, RunnerKind::Enhancement)},
          nullptr);
      ASSERT_FALSE(core);
      EXPECT_EQ(core.error(), NUV_ERROR_MODEL_INVALID);
    }
  }
}

// The status core_from_runner gives a scripted runner of `kind` over `metadata`, giving
// `voice_activity` on every hop.
NuvErrorCode creation_status(ModelMetadata metadata, RunnerKind kind, std::optional<float> voice_activity = {}) {
  const auto model = nuv::testing::decoded_model(std::move(metadata));
  auto runner = std::make_unique<ScriptedRunner>(*model, kind);
  // The voice activity is set before the core is created, because the settings are judged at
  // creation.
  runner->voice_activity = voice_activity;
  auto core = core_from_runner(CreatedRunner{kind, std::move(runner)}, nullptr);
  if (!core) return core.error();
  // A successful core is released here, so only the status is returned.
  release_core(**core);
  return NUV_OK;
}

// The enhancement entries check the table with a real network (mixer_settings_entries_test);
// a target-speaker model's settings are judged the same way.
TEST(ProcessorCore, RefusesMixerSettingsThatBreakTheMixAndDetectorSettingsThatAreNotFinite) {
  for (const auto& c : nuv::testing::mixer_settings_cases()) {
    ModelMetadata::TseEnhancement md;
    md.stft = StftConfig{48000, 960, 960, WindowType::Hann, false, 480};
    md.dynamic_oa_config = nuv::testing::mixer_settings(c);
    // The scope applies the case's environment only while this case is created.
    const nuv::testing::MixerEnvironmentScope environment(c.environment);
    // Each table entry expects `NUV_ERROR_MODEL_INVALID` when its mixing is refused and `NUV_OK`
    // otherwise.
    EXPECT_EQ(creation_status(ModelMetadata{md}, RunnerKind::TseEnhancement,
                              c.voice_activity ? std::optional<float>(0.9f) : std::nullopt),
              c.mixing == nuv::testing::Mixing::Refused ? NUV_ERROR_MODEL_INVALID : NUV_OK)
        << c.name;
  }

  // A detector whose sensitivity is NaN or ±infinity is refused at creation.
  for (const float bad : {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                          -std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(creation_status(nuv::testing::vad_metadata(48000, 960, 480, bad), RunnerKind::Vad),
              NUV_ERROR_MODEL_INVALID)
        << bad;
  }
  // 0 and 1 are accepted, so both ends of the sensitivity range are inclusive.
  for (const float sensitivity : {0.0f, 0.5f, 1.0f}) {
    EXPECT_EQ(creation_status(nuv::testing::vad_metadata(48000, 960, 480, sensitivity), RunnerKind::Vad), NUV_OK);
  }
  // An enhancement model's detector defaults are kept and never read.
  ModelMetadata kept = nuv::testing::enhancement_metadata(48000, 960, 960, 480, 0);
  // A NaN sensitivity in an enhancement model's detector settings does not stop creation.
  std::get<ModelMetadata::Enhancement>(kept.variant).vad_config =
      metadata::VadConfig{std::numeric_limits<float>::quiet_NaN(), {}, {}};
  EXPECT_EQ(creation_status(kept, RunnerKind::Enhancement), NUV_OK);
}

TEST(ProcessorCore, LevelsComeFromTheModel) {
  ModelMetadata md = nuv::testing::enhancement_metadata(48000, 960, 960, 480, 0);
  auto& enhancement = std::get<ModelMetadata::Enhancement>(md.variant);
  // The default level seeds the control's `enhancement_level`, and the scale goes into the core's
  // `level_scale`. A model without them gets 1.0 for both.
  enhancement.default_enhancement_level = 0.75f;
  enhancement.enhancement_level_scale = 0.5f;
  ScriptedCore s(md);
  EXPECT_EQ(s.core->control->enhancement_level, 0.75f);
  EXPECT_EQ(s.core->level_scale, 0.5f);
  ScriptedCore plain(ModelMetadata{ModelMetadata::DefaultEnhancement{}});
  EXPECT_EQ(plain.core->control->enhancement_level, 1.0f);
  EXPECT_EQ(plain.core->level_scale, 1.0f);
}

}  // namespace
}  // namespace nuv::processing
