/*
 * Builds and runs a model's per-hop signal path. pipeline_build derives the STFT, optional VAD
 * hysteresis, mixer settings and spectrogram exchange from the metadata. pipeline_configure must
 * then run for each stream rate to size the delay line, hop buffer, look-ahead queue and mixer;
 * processing a hop before it is fatal. pipeline_process_hop transforms a hop, runs the model,
 * resynthesises the wet signal and mixes it with the delayed dry one. pipeline_reset clears
 * history while keeping all buffers, and release_pipeline frees them.
 */
#include "processing/model_pipeline/model_pipeline.h"

#include <cmath>
#include <utility>

#include "processing/processors/vad/duration.h"
#include "processing/smooth_mixer/mixer_environment.h"
#include "processing/stft/sample_loops.h"
#include "processing/stft/stft_window_config.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv::processing {
namespace {

// Accumulates in float; the result is widened to double only when it is added to the counters.
float sum_of_squares(std::span<const float> samples) noexcept {
  float sum = 0.0f;
  for (float s : samples) sum += s * s;
  return sum;
}

// Only enhancement and target-speaker enhancement metadata can carry a mixer config, so for every
// other kind no smooth mixer is built.
const DynamicOaConfig* dynamic_oa_config_of(const ModelMetadata& metadata) noexcept {
  if (const auto* md = metadata.get_if<ModelMetadata::Enhancement>()) {
    return md->dynamic_oa_config ? &*md->dynamic_oa_config : nullptr;
  }
  if (const auto* md = metadata.get_if<ModelMetadata::TseEnhancement>()) {
    return md->dynamic_oa_config ? &*md->dynamic_oa_config : nullptr;
  }
  return nullptr;
}

// Seeds the control block with the model's defaults, so context reads before the first hop return
// them. The hold bound comes from duration_from_samples(600, rate, hop), converted to seconds.
VadDecision make_vad_decision(const metadata::VadConfig& config, std::uint32_t rate, std::size_t hop) {
  const float hold = duration_seconds(config.speech_hold_duration);
  const float minimum = duration_seconds(config.min_speech_duration);
  auto control = std::make_shared<VadControl>();
  control->raw_probability.store(0.0f, std::memory_order_relaxed);
  control->max_speech_hold_duration.store(duration_seconds(duration_from_samples(600, rate, hop)),
                                          std::memory_order_relaxed);
  control->speech_hold_duration.store(hold, std::memory_order_relaxed);
  control->minimum_speech_duration.store(minimum, std::memory_order_relaxed);
  control->sensitivity.store(config.sensitivity, std::memory_order_relaxed);
  control->speech_detected.store(false, std::memory_order_relaxed);
  return VadDecision{VadHysteresis(config.sensitivity, hold, minimum, rate, hop), std::move(control)};
}

void publish_cleared_decision(VadControl& control) noexcept {
  control.speech_detected.store(false, std::memory_order_relaxed);
  control.raw_probability.store(0.0f, std::memory_order_relaxed);
}

}  // namespace

// The dry delay is the transform overlap N - H plus H per look-ahead frame: N = 512, H = 128, 2
// frames give 384 + 256 = 640. Overflow yields empty.
std::optional<std::size_t> pipeline_delay(std::size_t fft_size, std::size_t hop_size,
                                          std::uint64_t lookahead_frames) noexcept {
  // N - H never wraps: the hop never exceeds the transform.
  const auto lookahead = mul_sizes(hop_size, lookahead_frames);
  return lookahead ? add_sizes(fft_size - hop_size, *lookahead) : std::nullopt;
}

// Holds one spectrum per look-ahead frame plus the current one: 2 frames of 257 bins give 3 × 257
// = 771 entries. Overflow yields empty.
std::optional<std::size_t> lookahead_spectra_capacity(const ModelPipeline& pipeline) noexcept {
  const auto frames = add_sizes(pipeline.lookahead_frames, 1);
  return frames ? mul_sizes(*frames, pipeline.model_spectrum.size()) : std::nullopt;
}

// Bins times frames; overflow yields empty.
std::optional<std::size_t> spectrogram_window_length(const StftConfig& config, std::size_t frames) noexcept {
  return mul_sizes(config.bin_count(), frames);
}

ModelPipeline pipeline_build(const ModelMetadata& metadata, std::optional<std::size_t> window_frames) {
  const StftConfig& config = stft_config(metadata);
  const DynamicOaConfig* mixer = dynamic_oa_config_of(metadata);
  const ModelMetadataKind kind = metadata.kind();
  // The environment is read once here; configure reuses the routing built from it.
  const bool routing_enabled = mixer_routing_enabled_by_environment();

  // The STFT starts with the model's rate on both sides and the delay line starts absent;
  // configure replaces both. VAD, analysis and enrollment models get a delay line without
  // pre-fill.
  ModelPipeline pipeline{
      .delay_line = std::nullopt,
      .stft = stft_new(stft_window_config(config), config.sample_rate, config.sample_rate),
      .model_spectrum = std::vector<fft::Complex>(config.bin_count(), fft::Complex{0.0f, 0.0f}),
      .hop_buffer = {},
      .dynamic_oa_config = mixer != nullptr ? std::optional<DynamicOaConfig>(*mixer) : std::nullopt,
      .stft_config = config,
      .vad_hysteresis = std::nullopt,
      .smooth_mixer = std::nullopt,
      .lookahead_frames = lookahead_frames(metadata),
      .routing = make_mixer_routing(mixer, config.sample_rate, config.hop_size, routing_enabled),
      .skip_delay_prefill = kind == ModelMetadataKind::Vad || kind == ModelMetadataKind::Analysis ||
                            kind == ModelMetadataKind::Enrollment,
      .skip_postprocessing = postprocessing_skipped_by_environment(),
  };
  if (const auto* vad = metadata.get_if<ModelMetadata::Vad>()) {
    pipeline.vad_hysteresis = make_vad_decision(vad->vad_config, config.sample_rate, config.hop_size);
  }
  if (const auto* analysis = metadata.get_if<ModelMetadata::Analysis>()) {
    // A caller's frame count overrides the metadata's; an overflowing size is fatal.
    const auto length = spectrogram_window_length(config, window_frames.value_or(analysis->window_frames));
    if (!length) fatal("spectrogram window size overflows");
    auto exchange = make_window_exchange<fft::Complex>(*length);
    pipeline.spectrogram_window.emplace(std::move(exchange.writer));
    pipeline.spectrogram_reader.emplace(std::move(exchange.reader));
  }
  return pipeline;
}

void pipeline_configure(ModelPipeline& pipeline, std::uint32_t rate, std::size_t reblock_latency) {
  // Rebuilt with the stream rate as input and the model's own rate as the model side.
  pipeline.stft = stft_new(stft_window_config(pipeline.stft_config), rate, pipeline.stft_config.sample_rate);
  const std::size_t n = pipeline.stft.fft_size();
  const std::size_t h = pipeline.stft.hop_size();
  const std::uint64_t r = pipeline.lookahead_frames;

  // Room for the pre-fill plus one hop, with the re-blocking latency and a hop to spare.
  const auto delay = pipeline_delay(n, h, r);
  // Capacity is latency + N + H × (r + 2); for latency 256, N = 512, H = 128, r = 2 that is 256 +
  // 512 + 512 = 1280, against a pre-fill of 640.
  const auto spare = add_sizes(r, 2);
  const auto lookahead_room = spare ? mul_sizes(h, *spare) : std::nullopt;
  const auto base = add_sizes(reblock_latency, n);
  const auto capacity = base && lookahead_room ? add_sizes(*base, *lookahead_room) : std::nullopt;
  if (!delay || !capacity) fatal("delay line size overflows");
  // Unless pre-fill is skipped, the line starts holding the full delay, so dry samples leave it
  // aligned with the wet path.
  pipeline.delay_line.emplace(*capacity, pipeline.skip_delay_prefill ? 0 : *delay);

  pipeline.hop_buffer.assign(h, 0.0f);

  // The queue is built only with emulation and a positive look-ahead; otherwise an earlier one is
  // dropped, so reconfiguring to r = 0 runs without it.
  if (pipeline.emulate_lookahead && r > 0) {
    const auto spectra = lookahead_spectra_capacity(pipeline);
    if (!spectra) fatal("look-ahead size overflows");
    pipeline.lookahead_spectra.emplace(*spectra, *spectra - pipeline.model_spectrum.size());
  } else {
    pipeline.lookahead_spectra.reset();
  }

  // Re-tuned for the new rate and hop, the published decision cleared and the hold bound
  // recomputed, so a hold set earlier may now exceed it.
  if (pipeline.vad_hysteresis) {
    VadDecision& vad = *pipeline.vad_hysteresis;
    vad.hysteresis.configure(rate, h);
    publish_cleared_decision(*vad.control);
    vad.control->max_speech_hold_duration.store(duration_seconds(duration_from_samples(600, rate, h)),
                                                std::memory_order_relaxed);
  }

  // Creation refused settings that break the mix as the environment overrode them then;
  // should the environment have changed since so that they break it now, there is no
  // mixer and the hops are mixed linearly.
  pipeline.smooth_mixer = pipeline.dynamic_oa_config
                              ? smooth_mixer_new(*pipeline.dynamic_oa_config, rate, h, pipeline.routing.enabled)
                              : std::nullopt;

  // Readers see a cleared window after each configure instead of data from the previous rate.
  if (pipeline.spectrogram_window) pipeline.spectrogram_window->publish_cleared();
}

void pipeline_process_hop(ModelPipeline& pipeline, ModelRunner& runner, std::span<float> hop, const HopParams& params,
                          HopCounters& counters) {
  const std::size_t h = hop.size();
  // Each call must pass exactly one configured hop after configure; anything else is fatal rather
  // than a status.
  if (h != pipeline.hop_buffer.size() || !pipeline.delay_line)
    fatal("assertion failed: hop length equals the configured hop");
  std::span<float> wet(pipeline.hop_buffer);

  counters.processed_samples += h;
  const SampleLoops& loops = sample_loops();
  counters.input_clipping_samples += loops.count_clipped(hop.data(), h);

  // The forward transform must read the input before the delay line overwrites hop in place.
  stft_forward(pipeline.stft, hop, pipeline.model_spectrum);
  pipeline.delay_line->process(hop);  // hop now holds the dry signal, aligned with the wet one

  const std::optional<float> voice_activity = runner.process_enhancement(spectrum_floats(pipeline.model_spectrum));
  // The current spectrum is queued and an earlier one taken out in its place, so the inverse uses
  // the delayed spectrum.
  if (pipeline.lookahead_spectra) {
    pipeline.lookahead_spectra->push(pipeline.model_spectrum);
    pipeline.lookahead_spectra->pop(pipeline.model_spectrum);
  }
  stft_inverse(pipeline.stft, pipeline.model_spectrum, wet);

  if (params.snr_enabled != 0) {
    const float wet_energy = sum_of_squares(wet);
    const float dry_energy = sum_of_squares(hop);
    // The gate is on mean wet power: h = 128 and wet energy 1.28 give 0.01, counted only if the
    // threshold is at most 0.01.
    if (wet_energy / static_cast<float>(h) >= params.snr_speech_threshold) {
      counters.signal_energy += static_cast<double>(wet_energy);
      // The energy the model removed; none when it added energy.
      counters.noise_energy += static_cast<double>(std::fmax(dry_energy - wet_energy, 0.0f));
    }
  }

  // The smooth mixer needs the model's voice activity on every hop it runs; a hop without
  // one is mixed linearly rather than fed nothing.
  if (pipeline.smooth_mixer && !pipeline.skip_postprocessing && voice_activity) {
    pipeline.smooth_mixer->process(pipeline.routing, wet, hop, *voice_activity, params.level);
  } else {
    // Writes level × wet + (1 - level) × dry into hop; level 0.75 gives three quarters wet, and an
    // effective level of 0 leaves the dry signal.
    const float level = params.effective_level;
    loops.weighted_sum(wet.data(), level, hop.data(), 1.0f - level, hop.data(), h);
  }

  counters.output_clipping_samples += loops.count_clipped(wet.data(), h);
}

// Clears STFT history, queued spectra, hysteresis, mixer and routing state and republishes cleared
// outputs without reallocating anything.
void pipeline_reset(ModelPipeline& pipeline) noexcept {
  stft_clear_history(pipeline.stft);
  if (pipeline.lookahead_spectra) pipeline.lookahead_spectra->clear();
  if (pipeline.vad_hysteresis) {
    pipeline.vad_hysteresis->hysteresis.reset();
    publish_cleared_decision(*pipeline.vad_hysteresis->control);
  }
  if (pipeline.smooth_mixer) pipeline.smooth_mixer->reset();
  pipeline.routing.reset();
  if (pipeline.spectrogram_window) pipeline.spectrogram_window->publish_cleared();
}

// Frees all storage, swapping vectors with empty ones to drop their capacity; since the delay line
// is gone, configure must run again before any hop is processed.
void release_pipeline(ModelPipeline& pipeline) noexcept {
  pipeline.delay_line.reset();
  pipeline.vad_hysteresis.reset();
  pipeline.smooth_mixer.reset();
  pipeline.lookahead_spectra.reset();
  std::vector<fft::Complex>().swap(pipeline.model_spectrum);
  std::vector<float>().swap(pipeline.hop_buffer);
  pipeline.spectrogram_window.reset();
  pipeline.spectrogram_reader.reset();
}

}  // namespace nuv::processing
