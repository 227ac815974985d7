#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "model_container/metadata/dynamic_oa_config.h"
#include "processing/processors/vad/vad_hysteresis.h"

namespace nuv::processing {

// The routing phase that precedes the smooth mixer: an even wet/dry mix until the model's
// voice-activity value has been above `vad_threshold` for more than `hops` hops in a row.
// Kept by the pipeline: a re-initialisation does not restart routing, a reset does.
struct MixerRouting {
  bool enabled = true;  // false when NUV_DISABLE_SMART_MIXER_ROUTING is set
  bool done = false;
  std::uint32_t count = 0;
  float vad_threshold = 0.65f;
  std::uint32_t hops = 10;

  void reset() noexcept {
    count = 0;
    done = false;
  }
};

// Routing settings for a model: 0.65 and 10 hops by default; with a mixer configuration its
// routing threshold and round(f32(rate) * routing_duration / f32(hop)) hops, at the model's
// native rate and hop.
MixerRouting make_mixer_routing(const DynamicOaConfig* config, std::uint32_t native_rate, std::size_t native_hop,
                                bool enabled) noexcept;

// Speech-gated wet/dry mixer of enhancement models that carry a DynamicOaConfig.
//
// Each hop: the speech threshold follows the enhancement level X (the larger of
// sqrt(X) * vad_threshold_max and vad_threshold_low_clip); wet and dry are blended with wet
// share X * max_dry_wet; the blend is gated by a gain that moves towards 1 while the
// speech decision holds and towards 0 otherwise, closing 99 % of the distance within
// smoothing_samples samples. The gain starts at 0, so output is silent until speech is
// first decided. Fixed size; process and reset allocate nothing.
class SmoothMixer {
 public:
  // From settings taken as they are (no environment); see smooth_mixer_new.
  SmoothMixer(const DynamicOaConfig& settings, std::uint32_t sample_rate, std::size_t hop) noexcept;

  // One hop. `wet` is the model's output, `dry` the delayed input; the mixed hop is written
  // to `dry` and `wet` is overwritten too. `vad` is the model's voice-activity value for
  // this hop; `level` the enhancement level as set (no bypass, no level scale). Both hops
  // must have the same length.
  void process(MixerRouting& routing, std::span<float> wet, std::span<float> dry, float vad, float level);

  // Clears the speech decision; gain, target and countdown go to 0.
  void reset() noexcept;

  float gain() const noexcept { return gain_; }
  float target_gain() const noexcept { return target_gain_; }
  float smoothing_coefficient() const noexcept { return smoothing_coefficient_; }
  std::int32_t smoothing_samples() const noexcept { return smoothing_samples_; }
  float dry_wet() const noexcept { return dry_wet_; }
  float max_dry_wet() const noexcept { return max_dry_wet_; }
  float vad_threshold_low_clip() const noexcept { return vad_threshold_low_clip_; }
  float vad_threshold_max() const noexcept { return vad_threshold_max_; }
  const VadHysteresis& hysteresis() const noexcept { return hysteresis_; }

 private:
  void gate(std::span<float> wet) noexcept;

  VadHysteresis hysteresis_;
  float gain_ = 0.0f;
  float target_gain_ = 0.0f;
  float smoothing_coefficient_ = 0.0f;
  std::int32_t smoothing_countdown_ = 0;
  std::int32_t smoothing_samples_ = 0;
  float dry_wet_;
  float max_dry_wet_;
  float vad_threshold_low_clip_;
  float vad_threshold_max_;
};

// Whether the mixer can work with `settings` (taken after the environment overrides): a
// finite wet share, a threshold at level 1 (the larger of the two thresholds, a NaN
// ignored) that is neither NaN nor +inf, and, when the routing phase runs
// (`routing_enabled`), a routing threshold that is neither NaN nor +inf. Past these the mix
// is NaN, silent, or stuck in routing for good. A -inf threshold counts every probability
// as speech; a NaN in one of the two level thresholds leaves the other in charge.
bool smooth_mixer_settings_usable(const DynamicOaConfig& settings, bool routing_enabled) noexcept;

// The mixer for a model's configuration at the processing rate and hop, after the
// environment overrides (with_environment_overrides); nothing when the settings so
// overridden are not usable (smooth_mixer_settings_usable, with or without routing).
// Reads the environment: call it at initialisation.
std::optional<SmoothMixer> smooth_mixer_new(const DynamicOaConfig& config, std::uint32_t sample_rate, std::size_t hop,
                                            bool routing_enabled);

}  // namespace nuv::processing
