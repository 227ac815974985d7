#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "nuv.h"
#include "processing/interface/processor_handle.h"
#include "processing/mixer_settings_cases.h"
#include "processing/model_files.h"
#include "support/dfn_model_files.h"

namespace {

using nuv::DynamicOaConfig;
using nuv::testing::LoadedModel;
using nuv::testing::MixerEnvironmentScope;

// The fixture tool's Dfn (48000 Hz, FFT 32, hop 16): with a voice-activity head ("tiny_vad")
// or without one ("tiny_plain").
const char* dfn_preset(bool voice_activity) { return voice_activity ? "tiny_vad" : "tiny_plain"; }

// The preset's model with `settings` as its smooth mixer's. The metadata comes last in the
// container's section and the preset's ends with the byte of an absent DynamicOaConfig:
// that byte becomes the record, and the tensor data region is kept as it is.
std::vector<std::byte> dfn_with_mixer(const char* preset, const DynamicOaConfig& settings) {
  const std::vector<std::byte> file = nuv::testing::dfn_preset_file(preset);
  const auto little_endian = [&](std::size_t at, int width) {
    std::uint64_t value = 0;
    for (int i = width - 1; i >= 0; --i) value = value << 8 | std::to_integer<std::uint64_t>(file.at(at + i));
    return static_cast<std::size_t>(value);
  };
  const std::size_t section_length_at = 2 + little_endian(0, 2);
  const std::size_t section_at = section_length_at + 4;
  const std::size_t section_end = section_at + little_endian(section_length_at, 4);
  const std::size_t data_at = (section_end + 63) / 64 * 64;
  EXPECT_EQ(file.at(section_end - 1), std::byte{0});

  nuv::testing::ByteWriter section;
  section.raw({file.begin() + static_cast<std::ptrdiff_t>(section_at),
               file.begin() + static_cast<std::ptrdiff_t>(section_end - 1)});
  section.u8(1);
  const auto duration = [&](nuv::Duration d) { section.varint(d.seconds).varint(d.nanoseconds); };
  duration(settings.smoothing_time);
  duration(settings.min_speech_duration);
  duration(settings.speech_hold_duration);
  section.f32(settings.vad_threshold_low_clip).f32(settings.vad_threshold_max);
  section.f32(settings.max_dry_wet).f32(settings.routing_threshold);
  duration(settings.routing_duration);
  return nuv::testing::assemble_container(section.bytes(),
                                          {file.begin() + static_cast<std::ptrdiff_t>(data_at), file.end()});
}

std::vector<float> mixer_test_noise(std::size_t n) {
  std::mt19937 rng(11);
  std::normal_distribution<float> normal(0.0f, 0.1f);
  std::vector<float> x(n);
  for (float& v : x) v = normal(rng);
  return x;
}

// Processes 100 ms of noise in 10 ms blocks at level 1 and another 100 ms at level 0.25;
// returns the output.
std::vector<float> run_at_two_levels(NuvProcessor* processor) {
  NuvProcessorContext* context = nullptr;
  EXPECT_EQ(nuv_processor_context_create(&context, processor), NUV_OK);
  std::vector<float> audio = mixer_test_noise(9600);
  for (std::size_t at = 0; at < audio.size(); at += 480) {
    if (at == 4800) nuv_processor_context_set_parameter(context, NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL, 0.25f);
    EXPECT_EQ(nuv_processor_process(processor, audio.data() + at, 480), NUV_OK);
  }
  nuv_processor_context_destroy(context);
  return audio;
}

bool mixer_output_finite(const std::vector<float>& audio) {
  for (const float v : audio) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

double mixer_output_energy(const std::vector<float>& audio) {
  double energy = 0.0;
  for (const float v : audio) energy += static_cast<double>(v) * v;
  return energy;
}

// The output of a processor made and initialised from `model`; empty when it is refused.
std::vector<float> processed_or_refused(const LoadedModel& model) {
  NuvProcessor* processor = nullptr;
  if (nuv_processor_create(&processor, model.get(), nullptr) != NUV_OK) return {};
  EXPECT_EQ(nuv_processor_initialize(processor, 48000, 480, false), NUV_OK);
  std::vector<float> output = run_at_two_levels(processor);
  nuv_processor_destroy(processor);
  return output;
}

// One row of the table: refused when the processor is made (100), or made, initialised
// and run, giving finite audio that is not silent: through the smooth mixer (past routing
// from the first hop, or with no routing), or linearly, exactly as the same network with
// no mixer settings mixes.
void check_mixer_settings(const nuv::testing::MixerSettingsCase& c) {
  using nuv::testing::Mixing;
  const char* preset = dfn_preset(c.voice_activity);
  LoadedModel model(dfn_with_mixer(preset, nuv::testing::mixer_settings(c)));
  ASSERT_EQ(model.status(), NUV_OK);
  MixerEnvironmentScope environment(c.environment);
  NuvProcessor* processor = nullptr;
  const NuvErrorCode status = nuv_processor_create(&processor, model.get(), nullptr);
  if (c.mixing == Mixing::Refused) {
    EXPECT_EQ(status, NUV_ERROR_MODEL_INVALID);
    EXPECT_EQ(processor, nullptr);
    return;
  }
  ASSERT_EQ(status, NUV_OK);
  EXPECT_EQ(nuv_processor_initialize(processor, 48000, 480, false), NUV_OK);
  const nuv::processing::ModelPipeline& pipeline = *processor->core->pipeline;
  if (c.mixing == Mixing::Smooth) {
    EXPECT_TRUE(pipeline.smooth_mixer.has_value());
  }
  const std::vector<float> output = run_at_two_levels(processor);
  if (c.mixing == Mixing::Smooth) {
    // The output is the smooth mixer's gated blend from the first hop or right after it.
    EXPECT_TRUE(pipeline.routing.done || !pipeline.routing.enabled);
  } else {
    LoadedModel plain(nuv::testing::dfn_preset_file(preset));
    ASSERT_EQ(plain.status(), NUV_OK);
    EXPECT_EQ(output, processed_or_refused(plain)) << "not the linear mix";
  }
  EXPECT_TRUE(mixer_output_finite(output));
  EXPECT_GT(mixer_output_energy(output), 0.0);
  nuv_processor_destroy(processor);
}

// Settings the mixer's arithmetic works with make a processor that mixes finite audio;
// settings that break the mix for good are refused when it is made, but only where the
// mixer runs with them. The mixer's variables are judged in place of the values they
// override.
TEST(MixerSettingsEntries, ProcessorsMixWithUsableSettingsAndRefuseTheRest) {
  for (const auto& c : nuv::testing::mixer_settings_cases()) {
    SCOPED_TRACE(c.name);
    check_mixer_settings(c);
  }
}

// The variable that made the settings usable is gone by initialise: no smooth mixer then,
// the hops are mixed linearly, and the mixer comes back with the variable.
TEST(MixerSettingsEntries, SettingsThatBreakTheMixAtInitialiseGetNoMixer) {
  const nuv::testing::MixerSettingsCase nan_wet_share{
      "NaN wet share", 0.0f, 0.001f, std::numeric_limits<float>::quiet_NaN(), 0.0f, {}, nuv::testing::Mixing::Refused};
  LoadedModel model(dfn_with_mixer(dfn_preset(true), nuv::testing::mixer_settings(nan_wet_share)));
  MixerEnvironmentScope environment(nuv::testing::MixerEnvironment{{"NUV_SMOOTH_MIXER_MAX_DRY_WET", "0.5"}});
  NuvProcessor* processor = nullptr;
  ASSERT_EQ(nuv_processor_create(&processor, model.get(), nullptr), NUV_OK);
  MixerEnvironmentScope::clear();
  ASSERT_EQ(nuv_processor_initialize(processor, 48000, 480, false), NUV_OK);
  EXPECT_FALSE(processor->core->pipeline->smooth_mixer.has_value());
  const std::vector<float> output = run_at_two_levels(processor);
  EXPECT_TRUE(mixer_output_finite(output));
  EXPECT_GT(mixer_output_energy(output), 0.0);

  ::setenv("NUV_SMOOTH_MIXER_MAX_DRY_WET", "0.5", 1);
  ASSERT_EQ(nuv_processor_initialize(processor, 48000, 480, false), NUV_OK);
  ASSERT_TRUE(processor->core->pipeline->smooth_mixer.has_value());
  EXPECT_EQ(processor->core->pipeline->smooth_mixer->max_dry_wet(), 0.5f);
  nuv_processor_destroy(processor);
}

}  // namespace
