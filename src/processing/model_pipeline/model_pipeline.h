#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "model_container/metadata/dynamic_oa_config.h"
#include "model_container/metadata/model_metadata.h"
#include "model_container/metadata/stft_config.h"
#include "networks/runners/model_runner.h"
#include "processing/core/vad_control.h"
#include "processing/model_pipeline/hop_counters.h"
#include "processing/model_pipeline/hop_params.h"
#include "processing/processors/delay/delay_line.h"
#include "processing/processors/vad/vad_hysteresis.h"
#include "processing/ringbuffer/local_ring_buffer.h"
#include "processing/smooth_mixer/smooth_mixer.h"
#include "processing/stft/fft/complex.h"
#include "processing/stft/stft.h"
#include "processing/window_exchange/window_exchange.h"

namespace nuv::processing {

// The speech decision of a voice-activity model: the hysteresis and the record it
// publishes into, shared with the detector's contexts.
struct VadDecision {
  VadHysteresis hysteresis;
  std::shared_ptr<VadControl> control;
};

// The per-hop signal path of a processing core at the processing rate: a time-aligned
// copy of the dry signal, the transform to the model's spectrum and back around the
// runner, the signal-to-noise sums for telemetry and the wet/dry mix (linear by the
// effective level, or through the smooth mixer of models with a DynamicOaConfig).
//
// Built once per core at the model's native rate (pipeline_build), sized for a processing
// rate at every initialise (pipeline_configure); both allocate. pipeline_process_hop and
// pipeline_reset allocate, lock and wait on nothing. Used by its owner's thread only; it
// shares its VadControl with other threads and calls a runner it does not own.
struct ModelPipeline {
  std::optional<DelayLine> delay_line;  // the dry signal; absent until configured
  Stft stft;
  std::vector<fft::Complex> model_spectrum;  // the model's bins, worked on in place by the runner
  std::vector<float> hop_buffer;             // one hop: the wet output
  std::optional<DynamicOaConfig> dynamic_oa_config;
  StftConfig stft_config;
  std::optional<VadDecision> vad_hysteresis;  // voice-activity models only
  std::optional<SmoothMixer> smooth_mixer;    // configured, with usable DynamicOaConfig settings only
  std::uint64_t lookahead_frames = 0;
  MixerRouting routing;              // survives a configure, cleared by a reset
  bool skip_delay_prefill = false;   // voice-activity, analysis and enrollment models
  bool skip_postprocessing = false;  // NUV_SKIP_MODEL_POSTPROCESSING: mix linearly always
  // A network without look-ahead of its own (Passthrough) in a model that declares one: the
  // pipeline holds the runner's output back by lookahead_frames hops, so that the wet path
  // has the delay the model declares and the dry path and the published delay assume.
  bool emulate_lookahead = false;
  std::optional<LocalRingBuffer<fft::Complex>> lookahead_spectra;  // configured, when emulating
  // Analysis models: the rolling window of the newest model spectra, and its reader half
  // until the analyzer takes it.
  std::optional<WindowExchangeWriter<fft::Complex>> spectrogram_window;
  std::optional<WindowExchangeReader<fft::Complex>> spectrogram_reader;
};

// The delay of the wet path behind the input at transform size N, hop H and R look-ahead
// hops: N - H + R x H samples. Nullopt when it does not fit (R comes from the model file).
std::optional<std::size_t> pipeline_delay(std::size_t fft_size, std::size_t hop_size,
                                          std::uint64_t lookahead_frames) noexcept;

// The elements the look-ahead emulation holds: (lookahead_frames + 1) x model bins;
// nullopt when it does not fit.
std::optional<std::size_t> lookahead_spectra_capacity(const ModelPipeline& pipeline) noexcept;

// The pipeline of a model at its native rate. Voice-activity models get their speech
// decision from the metadata's VadConfig; models with a DynamicOaConfig keep it and their
// routing settings; analysis models get a spectrogram window of model_bins x
// `window_frames` values (the metadata's max frames when none is given), whose first read
// gives zeros. Reads NUV_DISABLE_SMART_MIXER_ROUTING and NUV_SKIP_MODEL_POSTPROCESSING
// (present with a valid UTF-8 value, whatever it is) once, here. Allocates; a window size
// of 0 or one that overflows is a FatalError.
ModelPipeline pipeline_build(const ModelMetadata& metadata, std::optional<std::size_t> window_frames = std::nullopt);

// The spectrogram window's length for an analysis model: model_bins x frames complex
// values; nullopt when it does not fit.
std::optional<std::size_t> spectrogram_window_length(const StftConfig& config, std::size_t frames) noexcept;

// Sizes the pipeline for processing rate `rate` after re-blocking with latency
// `reblock_latency`: a new transform, a dry delay line pre-filled with pipeline_delay (none
// for models without a dry path), a hop buffer of H zeros, the look-ahead emulation's
// spectra (lookahead_frames zero spectra) when emulating, the speech decision carried over
// to the new rate and cleared, a fresh smooth mixer (none when its settings, as the
// environment overrides them now, are not usable: smooth_mixer_settings_usable, the routing
// threshold judged only with routing on), and an
// empty spectrogram window published as zeros. The routing state is kept. The caller has
// checked that the sizes fit (FatalError otherwise). Allocates.
void pipeline_configure(ModelPipeline& pipeline, std::uint32_t rate, std::size_t reblock_latency);

// One enhancement hop, in place: `hop` holds H input samples and receives H output
// samples. Counts clipped input (|x| >= 1.0), delays the dry copy, runs the runner on the
// model spectrum between forward and inverse transform, adds the SNR sums when
// params.snr_enabled, mixes, and counts clipped output. A hop without a voice-activity
// value from the runner is mixed linearly even when a smooth mixer exists. A wrong hop
// length is a programming error; runner failures are FatalErrors.
void pipeline_process_hop(ModelPipeline& pipeline, ModelRunner& runner, std::span<float> hop, const HopParams& params,
                          HopCounters& counters);

// Clears the signal history: the transform's frame and overlap, the speech decision (and
// its published values), the smooth mixer's gain and the routing, and empties the
// spectrogram window, publishing zeros. The delay line and the runner are the caller's to
// clear.
void pipeline_reset(ModelPipeline& pipeline) noexcept;

// Drops the delay line, the speech decision's share of the VadControl, the smooth mixer,
// the buffers and the spectrogram window's halves still held, in that order. The pipeline
// may then only be destroyed.
void release_pipeline(ModelPipeline& pipeline) noexcept;

// A model spectrum as the runners take it: F complex values as 2 x F interleaved floats.
inline std::span<float> spectrum_floats(std::span<fft::Complex> spectrum) noexcept {
  return {reinterpret_cast<float*>(spectrum.data()), spectrum.size() * 2};
}
inline std::span<const float> const_spectrum_floats(std::span<const fft::Complex> spectrum) noexcept {
  return {reinterpret_cast<const float*>(spectrum.data()), spectrum.size() * 2};
}

}  // namespace nuv::processing
