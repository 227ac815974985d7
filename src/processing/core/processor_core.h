#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "model_container/metadata/model_metadata.h"
#include "networks/runners/model_runner.h"
#include "networks/runners/runner_kind.h"
#include "processing/core/processor_control.h"
#include "processing/core/telemetry_part.h"
#include "processing/interface/processing_error.h"
#include "processing/model_pipeline/model_pipeline.h"
#include "processing/ringbuffer/local_ring_buffer.h"
#include "processing/ringbuffer/reblock.h"

namespace nuv::processing {

// The lowest and highest processing rates, in Hz.
inline constexpr std::uint32_t kMinSampleRate = 8000;
inline constexpr std::uint32_t kMaxSampleRate = 192000;

// The block-processing state of one processor or detector. Callers hand it blocks of any
// accepted size at their own rate; it re-blocks them to the model's hop at that rate, runs
// each hop down one road (the model pipeline; the dry delay line alone while an
// enhancement model is idle; or the transform, runner and speech decision of a
// voice-activity model), and returns as many samples as came in, delayed by audio_delay.
//
// Driven by one thread at a time; shares only `control` (and the pipeline's VadControl)
// with other threads. core_initialize allocates; core_process allocates, locks and waits on
// nothing.
struct ProcessorCore {
  ReblockState reblock;  // input ring, hop scratch, block size, hop, latency, variable flag
  std::optional<LocalRingBuffer<float>> output_ring;  // pre-filled with the re-blocking latency
  std::optional<ModelPipeline> pipeline;
  RunnerKind runner_kind = RunnerKind::Enhancement;
  std::unique_ptr<ModelRunner> runner;  // borrows the model the core's owner keeps loaded
  TelemetryPart telemetry;
  std::shared_ptr<ProcessorControl> control;
  std::size_t audio_delay = 0;
  std::uint64_t processed_samples = 0;  // samples that went through the model
  std::uint64_t speech_samples = 0;     // samples of hops decided as speech
  std::uint32_t sample_rate = 0;        // the processing rate; the native rate before initialise
  float level_scale = 1.0f;
  bool model_active = false;  // the model road ran since its state was last cleared
  bool initialized = false;
  // A fatal error stopped a process call midway; every call fails with Internal until the
  // next initialise rebuilds the state.
  bool faulted = false;
};

// A model size at processing rate `rate`: size x rate / native rate, rounding down;
// nullopt when the product does not fit or the native rate is 0.
std::optional<std::size_t> size_at_rate(std::size_t size, std::uint32_t rate, std::uint32_t native_rate) noexcept;

// What re-blocking blocks of `block_size` to a model's hop takes at processing rate `rate`:
// the hop and transform size at the rate, the re-blocking latency L and the input ring's
// capacity B + L. Nullopt when the hop or the block size is 0 or a size does not fit.
struct RateSizes {
  std::size_t hop = 0;
  std::size_t fft_size = 0;
  std::size_t latency = 0;
  std::size_t ring_capacity = 0;
};
std::optional<RateSizes> rate_sizes(const StftConfig& native, std::uint32_t rate, std::size_t block_size,
                                    bool variable_block_size) noexcept;

// The core's pipeline for a model: the model pipeline at the native rate, with the speech
// decision of voice-activity models. Allocates.
ModelPipeline core_build(const ModelMetadata& metadata);

// audio_delay = reblock_latency + F + H x (lookahead_frames - 1) for transform size F and
// hop H at the processing rate; nullopt when it does not fit.
std::optional<std::size_t> core_audio_delay(std::size_t reblock_latency, std::size_t fft_size, std::size_t hop_size,
                                            std::uint64_t lookahead_frames) noexcept;

// Configures rate, block size and variable flag: re-blocking, rings, pipeline, audio delay
// (published in the control), runner reset, counters carried over to the new rate.
// AudioConfigUnsupported for a rate outside 8000..192000, a block size or hop of 0, or
// sizes that do not fit; the core is then not initialised. Allocates; memory exhaustion
// and runner failures propagate as exceptions, leaving the core not initialised.
[[nodiscard]] std::optional<ProcessingError> core_initialize(ProcessorCore& core, std::uint32_t sample_rate,
                                                             std::size_t block_size, bool variable_block_size);

// Processes `audio` in place (see the struct). NotInitialized before a successful
// initialise (audio untouched); AudioConfigMismatch for a block breaking the block-size
// rule (audio zeroed); Internal after a fatal error midway (audio zeroed, core faulted).
// A pending reset request is performed first, even when the block is then refused.
// Catches everything; allocates, locks and waits on nothing.
[[nodiscard]] std::optional<ProcessingError> core_process(ProcessorCore& core, std::span<float> audio) noexcept;

// Releases, in order: the rings and the hop scratch, the pipeline, the runner, the core's
// share of the control, the telemetry part (ending its session). Repeating it does
// nothing more.
void release_core(ProcessorCore& core) noexcept;

}  // namespace nuv::processing
