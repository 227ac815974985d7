#include "processing/smooth_mixer/smooth_mixer.h"

#include <cmath>
#include <limits>

#include "processing/processors/vad/duration.h"
#include "processing/processors/vad/hop_count.h"
#include "processing/smooth_mixer/mixer_environment.h"
#include "processing/stft/sample_loops.h"
#include "tensor_engine/fatal_error.h"

namespace nuv::processing {

namespace {

std::int32_t smoothing_samples_for(Duration smoothing_time, std::uint32_t sample_rate) noexcept {
  const float samples = std::round(duration_seconds(smoothing_time) * static_cast<float>(sample_rate));
  if (!(samples > 0.0f)) return 0;  // NaN too
  if (samples >= 2147483648.0f) return std::numeric_limits<std::int32_t>::max();
  return static_cast<std::int32_t>(samples);
}

}  // namespace

MixerRouting make_mixer_routing(const DynamicOaConfig* config, std::uint32_t native_rate, std::size_t native_hop,
                                bool enabled) noexcept {
  MixerRouting routing;
  routing.enabled = enabled;
  if (config != nullptr) {
    routing.vad_threshold = config->routing_threshold;
    routing.hops = hops_for_duration_u32(duration_seconds(config->routing_duration), native_rate, native_hop);
  }
  return routing;
}

SmoothMixer::SmoothMixer(const DynamicOaConfig& settings, std::uint32_t sample_rate, std::size_t hop) noexcept
    : hysteresis_(std::fmax(settings.vad_threshold_max, settings.vad_threshold_low_clip),
                  duration_seconds(settings.speech_hold_duration), duration_seconds(settings.min_speech_duration),
                  sample_rate, hop),
      smoothing_samples_(smoothing_samples_for(settings.smoothing_time, sample_rate)),
      dry_wet_(settings.max_dry_wet),
      max_dry_wet_(settings.max_dry_wet),
      vad_threshold_low_clip_(settings.vad_threshold_low_clip),
      vad_threshold_max_(settings.vad_threshold_max) {
  // 0.01^(1/n): the gain closes 99 % of the distance to its target within n samples.
  smoothing_coefficient_ =
      smoothing_samples_ == 0 ? 0.0f : std::pow(0.01f, 1.0f / static_cast<float>(smoothing_samples_));
}

void SmoothMixer::process(MixerRouting& routing, std::span<float> wet, std::span<float> dry, float vad, float level) {
  if (wet.size() != dry.size()) fatal("assertion failed: wet.len() == dry.len()");
  const std::size_t n = wet.size();

  dry_wet_ = level * max_dry_wet_;
  // fmax ignores a NaN, so a negative level gives the low clip.
  hysteresis_.set_threshold(std::fmax(std::sqrt(level) * vad_threshold_max_, vad_threshold_low_clip_));

  if (routing.enabled && !routing.done) {
    if (vad > routing.vad_threshold) {
      if (routing.count != std::numeric_limits<std::uint32_t>::max()) ++routing.count;
      if (routing.count > routing.hops) routing.done = true;
    } else {
      routing.count = 0;
    }
    if (!routing.done) {
      sample_loops().weighted_sum(wet.data(), 0.5f, dry.data(), 0.5f, dry.data(), n);
      return;
    }
  }

  target_gain_ = hysteresis_.step(vad) ? 1.0f : 0.0f;
  smoothing_countdown_ = smoothing_samples_;

  const float dry_share = 1.0f - dry_wet_;
  sample_loops().weighted_sum(wet.data(), dry_wet_, dry.data(), dry_share, wet.data(), n);
  gate(wet);
  // The linear mix at level 1, so a non-finite dry sample propagates as it does there.
  for (std::size_t i = 0; i < n; ++i) dry[i] = dry[i] * 0.0f + wet[i];
}

void SmoothMixer::gate(std::span<float> wet) noexcept {
  if (smoothing_samples_ == 0 && !wet.empty()) gain_ = target_gain_;
  const float c = smoothing_coefficient_;
  for (float& sample : wet) {
    if (smoothing_countdown_ > 0) {
      --smoothing_countdown_;
      gain_ = smoothing_countdown_ == 0 ? target_gain_ : gain_ * c + (1.0f - c) * target_gain_;
    }
    sample *= gain_;
  }
}

void SmoothMixer::reset() noexcept {
  hysteresis_.reset();
  gain_ = 0.0f;
  target_gain_ = 0.0f;
  smoothing_countdown_ = 0;
}

bool smooth_mixer_settings_usable(const DynamicOaConfig& settings, bool routing_enabled) noexcept {
  constexpr float kInfinity = std::numeric_limits<float>::infinity();
  const float level_one_threshold = std::fmax(settings.vad_threshold_max, settings.vad_threshold_low_clip);
  // A NaN fails every comparison: a NaN wet share makes every mixed sample NaN, a NaN
  // routing threshold is never exceeded. At +inf no probability is speech, so the gate
  // stays shut (a threshold) or routing never ends. Without routing its threshold is
  // never read.
  return std::isfinite(settings.max_dry_wet) && level_one_threshold < kInfinity &&
         (!routing_enabled || settings.routing_threshold < kInfinity);
}

std::optional<SmoothMixer> smooth_mixer_new(const DynamicOaConfig& config, std::uint32_t sample_rate, std::size_t hop,
                                            bool routing_enabled) {
  const DynamicOaConfig settings = with_environment_overrides(config);
  if (!smooth_mixer_settings_usable(settings, routing_enabled)) return std::nullopt;
  return SmoothMixer(settings, sample_rate, hop);
}

}  // namespace nuv::processing
