/*
 * Drives one processing core per audio call. core_initialize checks every size for a rate and
 * block size before allocating, sets up the re-blocking rings and the pipeline, publishes the
 * delay and resets the runner. core_process reads the shared control once and takes any pending
 * reset. It then either works one hop in place or pushes the block into the input ring, processes
 * each whole hop (voice detection, a model step or a plain delay), and pops a block of the same
 * length from the output ring. Totals accumulate in the core and are published when telemetry
 * measures. Any exception marks the core faulted, so later calls return Internal until
 * core_initialize runs again.
 */
#include "processing/core/processor_core.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "processing/processors/vad/duration.h"
#include "processing/stft/sample_loops.h"
#include "telemetry/measurement/process_measurement.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv::processing {
namespace {

// count x new / old rounding down, split so that long-running counters do not wrap;
// saturates where the exact result does not fit.
std::uint64_t rescale(std::uint64_t count, std::uint32_t new_rate, std::uint32_t old_rate) noexcept {
  // A zero old rate returns the count unchanged, which avoids dividing by zero.
  if (old_rate == 0) return count;
  // For count 100000, old rate 48000 and new rate 16000: whole is 2 and remainder is 4000. 2·16000
  // = 32000, plus 4000·16000/48000 = 1333, gives 33333, the same as 100000·16000/48000 rounded
  // down.
  const std::uint64_t whole = count / old_rate;
  const std::uint64_t remainder = count % old_rate;  // remainder x new_rate < 2^64
  std::uint64_t scaled = 0;
  // Either overflow saturates the result rather than wrapping it.
  if (__builtin_mul_overflow(whole, new_rate, &scaled) ||
      __builtin_add_overflow(scaled, remainder * new_rate / old_rate, &scaled)) {
    return UINT64_MAX;
  }
  return scaled;
}

// Milliseconds of `samples` at `rate`, rounding down.
std::uint64_t milliseconds(std::uint64_t samples, std::uint32_t rate) noexcept { return rescale(samples, 1000, rate); }

// One hop of a voice-activity model: probability, decision, publication. The hop itself
// passes unchanged.
void detect_speech(ProcessorCore& core, std::span<const float> hop, HopCounters& counters,
                   std::uint64_t& speech_samples) {
  ModelPipeline& pipeline = *core.pipeline;
  VadDecision& vad = *pipeline.vad_hysteresis;
  // Marking the model active lets a later idle call know there is state to clear.
  core.model_active = true;
  counters.processed_samples += hop.size();
  counters.input_clipping_samples += sample_loops().count_clipped(hop.data(), hop.size());
  stft_forward(pipeline.stft, hop, pipeline.model_spectrum);
  const float probability = core.runner->process_vad(spectrum_floats(pipeline.model_spectrum));
  // The hysteresis turns the probability into a decision, using the threshold and durations that
  // core_process loaded at the start of this call.
  const bool speech = vad.hysteresis.step(probability);
  if (speech) speech_samples += hop.size();
  // The two relaxed stores are separate, so a reader may pair a decision with a probability from
  // another hop.
  vad.control->speech_detected.store(speech, std::memory_order_relaxed);
  vad.control->raw_probability.store(probability, std::memory_order_relaxed);
}

void clear_model_state(ProcessorCore& core) {
  core.runner->reset();
  pipeline_reset(*core.pipeline);
}

void zero(std::span<float> audio) noexcept { std::fill(audio.begin(), audio.end(), 0.0f); }

}  // namespace

// Rounds down. A hop of 480 at a native 48000 becomes 480·16000/48000 = 160 at 16000. The result
// is none on overflow or when the native rate is 0.
std::optional<std::size_t> size_at_rate(std::size_t size, std::uint32_t rate, std::uint32_t native_rate) noexcept {
  const auto product = mul_sizes(size, rate);
  if (!product || native_rate == 0) return std::nullopt;
  return *product / native_rate;
}

std::optional<RateSizes> rate_sizes(const StftConfig& native, std::uint32_t rate, std::size_t block_size,
                                    bool variable_block_size) noexcept {
  const auto hop = size_at_rate(native.hop_size, rate, native.sample_rate);
  const auto fft_size = size_at_rate(native.fft_size, rate, native.sample_rate);
  // A size that rounds to zero is refused: a native hop of 2 at 48000 becomes 2·8000/48000 = 0 at
  // 8000.
  if (!hop || !fft_size || *hop == 0 || block_size == 0) return std::nullopt;
  const std::size_t latency = reblock_latency(block_size, *hop, variable_block_size);
  // The input ring must hold one block plus the re-blocking latency.
  const auto ring_capacity = add_sizes(block_size, latency);
  if (!ring_capacity) return std::nullopt;
  return RateSizes{*hop, *fft_size, latency, *ring_capacity};
}

ModelPipeline core_build(const ModelMetadata& metadata) { return pipeline_build(metadata); }

std::optional<std::size_t> core_audio_delay(std::size_t reblock_latency, std::size_t fft_size, std::size_t hop_size,
                                            std::uint64_t lookahead_frames) noexcept {
  // A failed pipeline delay propagates as none rather than being added.
  const auto delay = pipeline_delay(fft_size, hop_size, lookahead_frames);
  return delay ? add_sizes(reblock_latency, *delay) : std::nullopt;
}

std::optional<ProcessingError> core_initialize(ProcessorCore& core, std::uint32_t sample_rate, std::size_t block_size,
                                               bool variable_block_size) {
  core.initialized = false;
  core.faulted = false;
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) return ProcessingError::AudioConfigUnsupported;

  ModelPipeline& pipeline = *core.pipeline;
  // Every size below is checked before anything is allocated; the look-ahead comes from the
  // model file.
  const auto sizes = rate_sizes(pipeline.stft_config, sample_rate, block_size, variable_block_size);
  if (!sizes) return ProcessingError::AudioConfigUnsupported;
  const std::size_t latency = sizes->latency;
  const auto delay = core_audio_delay(latency, sizes->fft_size, sizes->hop, pipeline.lookahead_frames);
  // The delay line needs the full delay plus room for lookahead + 2 hops. Each step is checked for
  // overflow, so any failure reports AudioConfigUnsupported before allocation.
  const auto lookahead_room = add_sizes(pipeline.lookahead_frames, 2);
  const auto delay_room = lookahead_room ? mul_sizes(sizes->hop, *lookahead_room) : std::nullopt;
  const auto delay_capacity = delay && delay_room ? add_sizes(*delay, *delay_room) : std::nullopt;
  if (!delay_capacity) return ProcessingError::AudioConfigUnsupported;
  if (pipeline.emulate_lookahead && !lookahead_spectra_capacity(pipeline))
    return ProcessingError::AudioConfigUnsupported;

  if (!reblock_setup(core.reblock, block_size, sizes->hop, variable_block_size)) {
    return ProcessingError::AudioConfigUnsupported;
  }
  core.output_ring.emplace(sizes->ring_capacity, latency);
  pipeline_configure(pipeline, sample_rate, latency);

  core.audio_delay = *delay;
  core.control->audio_delay.store(*delay, std::memory_order_relaxed);
  // Resetting the runner keeps model state from an earlier configuration out of the new one.
  core.runner->reset();

  const std::uint32_t old_rate = core.sample_rate;
  // The running totals are rescaled to count in samples at the new rate, because milliseconds()
  // converts them using core.sample_rate.
  if (sample_rate != old_rate) {
    core.processed_samples = rescale(core.processed_samples, sample_rate, old_rate);
    core.speech_samples = rescale(core.speech_samples, sample_rate, old_rate);
  }
  core.sample_rate = sample_rate;
  core.initialized = true;
  return std::nullopt;
}

std::optional<ProcessingError> core_process(ProcessorCore& core, std::span<float> audio) noexcept {
  // A faulted core reports Internal ahead of everything else; core_initialize clears the flag.
  if (core.faulted) return ProcessingError::Internal;
  if (!core.initialized) return ProcessingError::NotInitialized;

  ModelPipeline& pipeline = *core.pipeline;
  ProcessorControl& control = *core.control;
  telemetry::ProcessMeasurement measurement = telemetry::measurement_begin(core.telemetry.get());

  const bool bypass = control.bypass.load(std::memory_order_relaxed);
  const float level = control.enhancement_level.load(std::memory_order_relaxed);
  // Bypass forces the level to 0. Otherwise the set level is multiplied by the core's level_scale.
  const float effective_level = bypass ? 0.0f : level * core.level_scale;

  // The VAD parameters are reloaded on each call, so a change made mid-call takes effect on the
  // next one.
  if (pipeline.vad_hysteresis) {
    const VadControl& vad = *pipeline.vad_hysteresis->control;
    pipeline.vad_hysteresis->hysteresis.set_durations(vad.speech_hold_duration.load(std::memory_order_relaxed),
                                                      vad.minimum_speech_duration.load(std::memory_order_relaxed));
    pipeline.vad_hysteresis->hysteresis.set_threshold(vad.sensitivity.load(std::memory_order_relaxed));
  }
  // A NaN level is not above 0.
  const bool run_model = pipeline.vad_hysteresis.has_value() || effective_level > 0.0f;

  // The first field is 1 only while telemetry measures this call. The set level and the effective
  // level travel side by side.
  const HopParams params{measurement.active ? 1u : 0u, measurement.snr_speech_threshold, level, effective_level};
  HopCounters counters;
  std::uint64_t speech_samples = 0;

  try {
    // Taken with an exchange, so a request made while this reset runs waits for the next call.
    if (control.reset_requested.load(std::memory_order_relaxed) &&
        control.reset_requested.exchange(false, std::memory_order_relaxed)) {
      // A reset empties both rings and the delay line and clears the model state; model_active is
      // left as it is.
      core.reblock.input_ring->clear();
      core.output_ring->clear();
      pipeline.delay_line->clear();
      clear_model_state(core);
    } else if (!run_model && core.model_active) {
      // The model falls idle: clear its state once, so it starts afresh when it runs again.
      clear_model_state(core);
      core.model_active = false;
    }

    const std::size_t n = audio.size();
    // A variable block may be shorter than block_size, while a fixed block must match exactly.
    // With block_size 480 and variable blocks, 200 samples pass and 481 are refused.
    if (core.reblock.variable_block_size ? n > core.reblock.block_size : n != core.reblock.block_size) {
      zero(audio);
      return ProcessingError::AudioConfigMismatch;
    }
    // A speaker model that is about to run without a stored embedding outputs silence and reports
    // Internal. This check runs after the reset was taken, so no request is lost.
    if (core.runner_kind == RunnerKind::TseEnhancement && run_model && !core.runner->speaker_embedding()) {
      zero(audio);
      return ProcessingError::Internal;
    }

    LocalRingBuffer<float>& input_ring = *core.reblock.input_ring;
    LocalRingBuffer<float>& output_ring = *core.output_ring;
    const auto process_hop = [&](std::span<float> hop) {
      // A Vad runner always goes through detect_speech, whatever the level, and leaves the hop's
      // audio unchanged.
      if (core.runner_kind == RunnerKind::Vad) {
        detect_speech(core, hop, counters, speech_samples);
      } else if (run_model) {
        core.model_active = true;
        pipeline_process_hop(pipeline, *core.runner, hop, params, counters);
      } else {
        // While the model is idle, the hop still passes through the delay line.
        pipeline.delay_line->process(hop);
      }
    };
    if (n == core.reblock.hop_size && input_ring.empty() && output_ring.empty()) {
      // One whole hop and nothing held back (blocks of the hop's size): re-blocking would
      // copy the block through both rings unchanged, so the hop is worked on in place.
      process_hop(audio);
    } else {
      std::span<float> hop(core.reblock.hop_scratch);
      // The push fails when the ring lacks room for the block, which is reported as a mismatch
      // with a silenced output.
      if (!input_ring.push(audio)) {
        zero(audio);
        return ProcessingError::AudioConfigMismatch;
      }
      while (input_ring.len() >= hop.size()) {
        input_ring.pop(hop);
        process_hop(hop);
        if (!output_ring.push(hop)) {
          zero(audio);
          return ProcessingError::AudioConfigMismatch;
        }
      }
      // Pops exactly n samples for the caller; fewer being held is reported as a mismatch.
      if (!output_ring.pop(audio)) {
        zero(audio);
        return ProcessingError::AudioConfigMismatch;
      }
    }
  } catch (...) {
    // A runner or tensor-engine failure leaves the rings and the model state mid-hop.
    core.faulted = true;
    // The output is silenced, so audio left half-processed is never returned.
    zero(audio);
    return ProcessingError::Internal;
  }

  // Totals are added only when the call succeeds; a failed call counts nothing.
  core.processed_samples += counters.processed_samples;
  core.speech_samples += speech_samples;

  if (measurement.active) {
    telemetry::MetricsSnapshot& call = measurement.call;
    call.process_calls = 1;
    // This is computed from the running totals, not from this call alone: 48000 samples at 48000
    // Hz give 1000 ms.
    call.processed_ms = milliseconds(core.processed_samples, core.sample_rate);
    call.speech_ms = milliseconds(core.speech_samples, core.sample_rate);
    call.vad_created = pipeline.vad_hysteresis.has_value();
    call.sample_rate = core.sample_rate;
    call.frame_size = core.reblock.block_size;
    call.output_delay = core.audio_delay;
    call.enhancement_level = level;
    call.bypass = bypass;
    call.input_clipping_samples = counters.input_clipping_samples;
    call.output_clipping_samples = counters.output_clipping_samples;
    call.signal_energy = counters.signal_energy;
    call.noise_energy = counters.noise_energy;
    telemetry::measurement_publish(measurement, core.telemetry.get());
  }
  return std::nullopt;
}

// The pipeline is released only while it is still held, so calling this again skips it. The
// remaining resets do nothing on a second call.
void release_core(ProcessorCore& core) noexcept {
  core.reblock.input_ring.reset();
  std::vector<float>().swap(core.reblock.hop_scratch);
  core.output_ring.reset();
  if (core.pipeline) {
    release_pipeline(*core.pipeline);
    core.pipeline.reset();
  }
  core.runner.reset();
  core.control.reset();
  release_telemetry_part(core.telemetry);
  core.initialized = false;
}

}  // namespace nuv::processing
