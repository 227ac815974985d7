/*
 * Tests the model pipeline's free functions in the order they are called: pipeline_build from
 * metadata, then pipeline_configure for a rate and latency, then pipeline_process_hop once per
 * hop, with pipeline_reset between streams. ScriptedRunner stands in for the network, with a fixed
 * gain as the wet signal and an optional voice-activity value. The tests check the dry delay,
 * linear and smooth mixing, the clipping and energy counters, the environment switches, reset and
 * the detector's rate conversion.
 */
#include "processing/model_pipeline/model_pipeline.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "processing/scripted_runner.h"

namespace nuv::processing {
namespace {

using nuv::testing::ScriptedRunner;

// Runs `input` hop by hop through the pipeline and returns the output.
std::vector<float> run(ModelPipeline& pipeline, ModelRunner& runner, const std::vector<float>& input,
                       const HopParams& params, HopCounters& counters) {
  // hop_buffer is sized by pipeline_configure, so `run` needs a configured pipeline. `out` starts
  // as a copy of the input, so a tail shorter than a hop is returned unprocessed.
  const std::size_t h = pipeline.hop_buffer.size();
  std::vector<float> out(input);
  for (std::size_t start = 0; start + h <= out.size(); start += h) {
    pipeline_process_hop(pipeline, runner, std::span<float>(out).subspan(start, h), params, counters);
  }
  return out;
}

std::vector<float> noise(std::size_t n, float rms, unsigned seed = 1) {
  // The generator is seeded, so equal arguments give equal noise. Calls that omit the seed all use
  // seed 1.
  std::mt19937 rng(seed);
  std::normal_distribution<float> normal(0.0f, rms);
  std::vector<float> x(n);
  for (float& v : x) v = normal(rng);
  return x;
}

// The input delayed by d samples, zeros first: what the dry path must carry.
std::vector<float> delayed(const std::vector<float>& x, std::size_t d) {
  std::vector<float> y(x.size(), 0.0f);
  // With d = 480, y[480] = x[0] and y[0..479] stay zero.
  for (std::size_t i = d; i < x.size(); ++i) y[i] = x[i - d];
  return y;
}

// The fields are the statistics switch, the mean-power threshold, the level as set and the
// effective level. A `level` hop keeps statistics off.
HopParams level(float effective, float as_set = 1.0f) { return HopParams{0, 0.0f, as_set, effective}; }

// Zero smoothing and zero hold time. Routing lasts 10 hops unless a hop's probability exceeds
// 0.65.
ModelMetadata mixer_metadata() {
  ModelMetadata md = nuv::testing::enhancement_metadata(48000, 960, 960, 480, 0);
  DynamicOaConfig mixer;
  mixer.smoothing_time = {0, 0};
  mixer.speech_hold_duration = {0, 0};
  mixer.vad_threshold_low_clip = 0.3f;
  mixer.vad_threshold_max = 0.5f;
  mixer.max_dry_wet = 1.0f;
  mixer.routing_threshold = 0.65f;
  mixer.routing_duration = {0, 100'000'000};  // 10 hops of 10 ms
  std::get<ModelMetadata::Enhancement>(md.variant).dynamic_oa_config = mixer;
  return md;
}

TEST(ModelPipeline, DryDelayLineMatchesTheWetPathsDelay) {
  struct Case {
    ModelMetadata metadata;
    std::uint32_t rate;
    std::size_t latency;
    std::size_t prefill;
  };
  const Case cases[] = {
      {nuv::testing::enhancement_metadata(48000, 960, 960, 480, 2), 48000, 0, 1440},  // 960 + 480
      {nuv::testing::enhancement_metadata(48000, 960, 960, 480, 2), 16000, 0, 480},   // 320 + 160
      {nuv::testing::enhancement_metadata(48000, 960, 960, 480, 0), 48000, 0, 480},   // N - H
      {nuv::testing::enhancement_metadata(16000, 512, 400, 128, 2), 44100, 351, 1763},
      {ModelMetadata{ModelMetadata::DefaultEnhancement{}}, 48000, 0, 480},
      {nuv::testing::vad_metadata(), 48000, 0, 0},  // no dry path
  };
  for (const Case& c : cases) {
    ModelPipeline pipeline = pipeline_build(c.metadata);
    // The delay line is created by pipeline_configure, not by pipeline_build.
    EXPECT_FALSE(pipeline.delay_line.has_value());
    pipeline_configure(pipeline, c.rate, c.latency);
    ASSERT_TRUE(pipeline.delay_line.has_value());
    EXPECT_EQ(pipeline.delay_line->delay(), c.prefill) << c.rate;
    // The capacity must hold the prefill plus one hop plus the configured latency.
    EXPECT_GE(pipeline.delay_line->capacity(), c.prefill + pipeline.hop_buffer.size() + c.latency);
    EXPECT_EQ(pipeline.hop_buffer.size(), pipeline.stft.hop_size());
  }
}

TEST(ModelPipeline, LinearMixBlendsWetAndAlignedDry) {
  const auto model = nuv::testing::decoded_model(nuv::testing::enhancement_metadata(48000, 960, 960, 480, 0));
  ScriptedRunner runner(*model, RunnerKind::Enhancement);
  runner.gain = 0.0f;  // the wet signal is silence
  const std::vector<float> x = noise(480 * 8, 0.3f);

  // The wet signal is silent, so the output is dry * (1 - l). At l = 0.25, out[i] = 0.75 * x[i -
  // 480], and the first 480 samples are zero.
  for (float l : {1.0f, 0.25f}) {
    ModelPipeline pipeline = pipeline_build(model->metadata);
    pipeline_configure(pipeline, 48000, 0);
    HopCounters counters;
    const std::vector<float> out = run(pipeline, runner, x, level(l), counters);
    const std::vector<float> dry = delayed(x, 480);
    for (std::size_t i = 0; i < x.size(); ++i) {
      ASSERT_EQ(out[i], 0.0f * l + dry[i] * (1.0f - l)) << "level " << l << " sample " << i;
    }
    EXPECT_EQ(counters.processed_samples, x.size());
  }
}

TEST(ModelPipeline, CountsClippedInputAndOutputSamples) {
  const auto model = nuv::testing::decoded_model(nuv::testing::enhancement_metadata(48000, 960, 960, 480, 0));
  ScriptedRunner runner(*model, RunnerKind::Enhancement);
  runner.gain = 8.0f;  // the wet signal clips
  ModelPipeline pipeline = pipeline_build(model->metadata);
  pipeline_configure(pipeline, 48000, 0);

  std::vector<float> x = noise(480 * 6, 0.2f);
  x[3] = 1.0f;
  x[500] = -1.0f;
  // 0.99999994f is the largest float below 1, so it does not count as clipped.
  x[501] = 0.99999994f;
  x[900] = std::numeric_limits<float>::quiet_NaN();  // not a clipped sample
  std::uint64_t clipped_in = 0;
  // fabs(NaN) >= 1 is false, so the reference does not count the NaN sample, matching its comment.
  for (float v : x) clipped_in += std::fabs(v) >= 1.0f;

  HopCounters counters;
  const std::vector<float> out = run(pipeline, runner, x, level(1.0f), counters);
  EXPECT_EQ(counters.input_clipping_samples, clipped_in);
  std::uint64_t clipped_out = 0;
  for (float v : out) clipped_out += std::fabs(v) >= 1.0f;
  EXPECT_GT(clipped_out, 0u);
  EXPECT_EQ(counters.output_clipping_samples, clipped_out);  // at level 1 the output is the wet hop
}

TEST(ModelPipeline, SignalToNoiseSumsFollowTheThresholdAndTheSwitch) {
  const auto model = nuv::testing::decoded_model(nuv::testing::enhancement_metadata(48000, 960, 960, 480, 0));
  ScriptedRunner runner(*model, RunnerKind::Enhancement);
  runner.gain = 0.5f;
  const std::vector<float> x = noise(480 * 6, 0.1f, 7);
  const std::vector<float> dry = delayed(x, 480);

  ModelPipeline pipeline = pipeline_build(model->metadata);
  pipeline_configure(pipeline, 48000, 0);
  HopCounters counters;
  // Statistics are on with threshold 0, so every hop qualifies.
  const std::vector<float> wet = run(pipeline, runner, x, HopParams{1, 0.0f, 1.0f, 1.0f}, counters);

  // Reference: per hop, f32 sums of squares; the first hop's wet output is silent (mean
  // power 0 >= threshold 0 still counts).
  double signal = 0.0, removed = 0.0;
  for (std::size_t start = 0; start < x.size(); start += 480) {
    float ew = 0.0f, ed = 0.0f;
    for (std::size_t i = start; i < start + 480; ++i) {
      ew += wet[i] * wet[i];
      ed += dry[i] * dry[i];
    }
    signal += ew;
    // The clamp keeps a hop whose wet energy exceeds its dry energy from subtracting from the
    // removed-noise total.
    removed += std::fmax(ed - ew, 0.0f);
  }
  // The comparison is exact, so it holds only if the counters accumulate in the same order and
  // precision as this reference.
  EXPECT_EQ(counters.signal_energy, signal);
  EXPECT_EQ(counters.noise_energy, removed);
  EXPECT_GT(counters.noise_energy, 0.0);

  // The first parameter set has a 1.0 mean-power threshold, far above noise of rms 0.1. The second
  // has statistics switched off.
  for (HopParams params : {HopParams{1, 1.0f, 1.0f, 1.0f}, HopParams{0, 0.0f, 1.0f, 1.0f}}) {
    ModelPipeline p = pipeline_build(model->metadata);
    pipeline_configure(p, 48000, 0);
    HopCounters quiet;
    run(p, runner, x, params, quiet);  // hops far below 1.0 mean power, or statistics off
    EXPECT_EQ(quiet.signal_energy, 0.0);
    EXPECT_EQ(quiet.noise_energy, 0.0);
  }
}

TEST(ModelPipeline, SmoothMixerRunsOnlyOnHopsWithAVoiceActivityValue) {
  const auto model = nuv::testing::decoded_model(mixer_metadata());
  ScriptedRunner runner(*model, RunnerKind::Enhancement);
  runner.gain = 0.0f;
  const std::vector<float> x = noise(480 * 6, 0.2f, 3);
  const std::vector<float> dry = delayed(x, 480);

  {  // A runner without a voice-activity value: linear mix by the effective level.
    ModelPipeline pipeline = pipeline_build(model->metadata);
    pipeline_configure(pipeline, 48000, 0);
    ASSERT_TRUE(pipeline.smooth_mixer.has_value());
    HopCounters counters;
    const std::vector<float> out = run(pipeline, runner, x, level(0.5f), counters);
    // The voice-activity value is unset, so the output is the linear mix: silent wet at level 0.5
    // gives dry * 0.5. Routing never counts a hop.
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(out[i], dry[i] * 0.5f) << i;
    EXPECT_EQ(pipeline.routing.count, 0u);
  }
  {  // With a value below the routing threshold: the routing phase's even mix.
    runner.voice_activity = 0.1f;
    ModelPipeline pipeline = pipeline_build(model->metadata);
    pipeline_configure(pipeline, 48000, 0);
    HopCounters counters;
    const std::vector<float> out = run(pipeline, runner, x, level(0.2f), counters);
    // The voice-activity value 0.1 is below the 0.65 routing threshold, so the mix is an even half
    // of each whatever the effective level.
    for (std::size_t i = 0; i < x.size(); ++i) ASSERT_EQ(out[i], 0.0f * 0.5f + dry[i] * 0.5f) << i;
  }
  {  // Speech long enough ends routing; a reset starts it over.
    runner.voice_activity = 0.9f;
    ModelPipeline pipeline = pipeline_build(model->metadata);
    pipeline_configure(pipeline, 48000, 0);
    HopCounters counters;
    // Twelve hops at 0.9 exceed the 10-hop routing duration, so routing ends.
    run(pipeline, runner, noise(480 * 12, 0.2f), level(1.0f), counters);
    EXPECT_TRUE(pipeline.routing.done);
    pipeline_reset(pipeline);
    EXPECT_FALSE(pipeline.routing.done);
    EXPECT_EQ(pipeline.routing.count, 0u);
    EXPECT_EQ(pipeline.smooth_mixer->gain(), 0.0f);
  }
  runner.voice_activity.reset();
}

TEST(ModelPipeline, SkipPostprocessingMixesLinearlyEvenWithAMixer) {
  const auto model = nuv::testing::decoded_model(mixer_metadata());
  ScriptedRunner runner(*model, RunnerKind::Enhancement);
  runner.gain = 0.0f;
  runner.voice_activity = 0.1f;
  ::setenv("NUV_SKIP_MODEL_POSTPROCESSING", "", 1);
  ModelPipeline pipeline = pipeline_build(model->metadata);
  ::unsetenv("NUV_SKIP_MODEL_POSTPROCESSING");
  EXPECT_TRUE(pipeline.skip_postprocessing);
  pipeline_configure(pipeline, 48000, 0);
  const std::vector<float> x = noise(480 * 4, 0.2f, 5);
  HopCounters counters;
  const std::vector<float> out = run(pipeline, runner, x, level(1.0f), counters);
  for (float v : out) ASSERT_EQ(v, 0.0f);  // level 1: the silent wet signal, not the routing mix

  ::setenv("NUV_DISABLE_SMART_MIXER_ROUTING", "0", 1);
  EXPECT_FALSE(pipeline_build(model->metadata).routing.enabled);
  ::unsetenv("NUV_DISABLE_SMART_MIXER_ROUTING");
  EXPECT_TRUE(pipeline_build(model->metadata).routing.enabled);
}

TEST(ModelPipeline, ResetClearsTheTransformHistoryAndTheSpeechDecision) {
  const auto model = nuv::testing::decoded_model(nuv::testing::enhancement_metadata(48000, 960, 960, 480, 0));
  ScriptedRunner runner(*model, RunnerKind::Enhancement);
  const std::vector<float> first = noise(480 * 4, 0.2f, 11);
  const std::vector<float> second = noise(480 * 4, 0.2f, 12);

  ModelPipeline fresh = pipeline_build(model->metadata);
  pipeline_configure(fresh, 48000, 0);
  HopCounters counters;
  // The reference is a fresh pipeline fed only `second`. The shared counters do not affect the
  // output.
  const std::vector<float> expected = run(fresh, runner, second, level(1.0f), counters);

  ModelPipeline used = pipeline_build(model->metadata);
  pipeline_configure(used, 48000, 0);
  run(used, runner, first, level(1.0f), counters);
  pipeline_reset(used);
  used.delay_line->clear();  // the caller's part of a reset
  // A reset plus clearing the delay line must reproduce the fresh pipeline's output sample for
  // sample.
  EXPECT_EQ(run(used, runner, second, level(1.0f), counters), expected);

  const auto vad_model = nuv::testing::decoded_model(nuv::testing::vad_metadata());
  ModelPipeline vad = pipeline_build(vad_model->metadata);
  pipeline_configure(vad, 48000, 0);
  VadControl& control = *vad.vad_hysteresis->control;
  // The detector state is set by hand so that pipeline_reset has something to clear in the control
  // and in the hysteresis run.
  control.speech_detected = true;
  control.raw_probability = 0.7f;
  vad.vad_hysteresis->hysteresis.step(0.9f);
  pipeline_reset(vad);
  EXPECT_FALSE(control.speech_detected);
  EXPECT_EQ(control.raw_probability, 0.0f);
  EXPECT_EQ(vad.vad_hysteresis->hysteresis.run(), 0u);
}

TEST(ModelPipeline, VoiceActivityModelsCarryTheirDecisionAcrossRates) {
  const auto model = nuv::testing::decoded_model(
      nuv::testing::vad_metadata(48000, 960, 480, 0.5f, Duration{0, 100'000'000}, Duration{0, 500'000'000}));
  ModelPipeline pipeline = pipeline_build(model->metadata);
  ASSERT_TRUE(pipeline.vad_hysteresis.has_value());
  const VadControl& control = *pipeline.vad_hysteresis->control;
  EXPECT_EQ(control.max_speech_hold_duration, 3.0f);
  EXPECT_EQ(control.speech_hold_duration, 0.5f);
  // Converting 100 ms to seconds in float is inexact, so the comparison allows float rounding.
  EXPECT_FLOAT_EQ(control.minimum_speech_duration, 0.1f);
  EXPECT_EQ(control.sensitivity, 0.5f);
  EXPECT_EQ(pipeline.vad_hysteresis->hysteresis.window(), 100u);
  // 0.1 s over 10 ms hops is 10 hops.
  EXPECT_EQ(pipeline.vad_hysteresis->hysteresis.min_speech_hops(), 10u);

  pipeline_configure(pipeline, 16000, 159);
  // At 16000 Hz the hop scales to 480 * 16000 / 48000 = 160, still 10 ms. The hop counts and the 3
  // s maximum hold therefore stay the same.
  EXPECT_EQ(pipeline.vad_hysteresis->hysteresis.hop(), 160u);
  EXPECT_EQ(pipeline.vad_hysteresis->hysteresis.window(), 100u);
  EXPECT_EQ(pipeline.vad_hysteresis->hysteresis.min_speech_hops(), 10u);
  EXPECT_EQ(control.max_speech_hold_duration, 3.0f);
}

}  // namespace
}  // namespace nuv::processing
