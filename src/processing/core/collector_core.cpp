#include "processing/core/collector_core.h"

#include <new>
#include <stdexcept>
#include <vector>

#include "processing/core/processor_core.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv::processing {
namespace {

// The rolling window takes the newest model spectrum of every hop; the window is
// published as a whole, so the analyzer never sees a half-appended frame.
void collect_hop(ModelPipeline& pipeline, std::span<const float> hop) {
  stft_forward(pipeline.stft, hop, pipeline.model_spectrum);
  if (pipeline.spectrogram_window) {
    pipeline.spectrogram_window->append(pipeline.model_spectrum);
    pipeline.spectrogram_window->publish();
  }
}

std::optional<ProcessingError> configure(CollectorCore& core, std::uint32_t sample_rate, std::size_t block_size,
                                         bool variable_block_size) {
  ModelPipeline& pipeline = core.pipeline;
  // The input ring (B + L) and the pipeline's delay line (L + N + 2H, no look-ahead) must
  // fit before anything is allocated.
  const auto sizes = rate_sizes(pipeline.stft_config, sample_rate, block_size, variable_block_size);
  if (!sizes) return ProcessingError::AudioConfigUnsupported;
  const auto two_hops = mul_sizes(sizes->hop, 2);
  const auto base = add_sizes(sizes->latency, sizes->fft_size);
  if (!two_hops || !base || !add_sizes(*base, *two_hops)) return ProcessingError::AudioConfigUnsupported;

  if (!reblock_setup(core.reblock, block_size, sizes->hop, variable_block_size)) {
    return ProcessingError::AudioConfigUnsupported;
  }
  pipeline_configure(pipeline, sample_rate, sizes->latency);
  core.control->sample_rate.store(sample_rate, std::memory_order_relaxed);
  return std::nullopt;
}

}  // namespace

std::optional<ProcessingError> collector_initialize(CollectorCore& core, std::uint32_t sample_rate,
                                                    std::size_t block_size, bool variable_block_size) {
  core.initialized = false;
  if (sample_rate < kMinSampleRate || sample_rate > kMaxSampleRate) return ProcessingError::AudioConfigUnsupported;
  try {
    if (auto error = configure(core, sample_rate, block_size, variable_block_size)) return error;
  } catch (const std::bad_alloc&) {
    // A block size whose buffers cannot be had is a configuration this machine cannot
    // serve, not an internal fault.
    return ProcessingError::AudioConfigUnsupported;
  } catch (const std::length_error&) {
    return ProcessingError::AudioConfigUnsupported;
  }
  core.initialized = true;
  return std::nullopt;
}

std::optional<ProcessingError> collector_buffer(CollectorCore& core, std::span<const float> audio) noexcept {
  if (!core.initialized) return ProcessingError::NotInitialized;
  ModelPipeline& pipeline = core.pipeline;
  CollectorControl& control = *core.control;
  try {
    if (control.reset_requested.load(std::memory_order_acquire)) {
      core.reblock.input_ring->clear();
      pipeline.delay_line->clear();
      pipeline_reset(pipeline);  // publishes the emptied window
      control.reset_requested.store(false, std::memory_order_release);
    }

    const std::size_t n = audio.size();
    if (core.reblock.variable_block_size ? n > core.reblock.block_size : n != core.reblock.block_size) {
      return ProcessingError::AudioConfigMismatch;
    }
    LocalRingBuffer<float>& input_ring = *core.reblock.input_ring;
    if (!input_ring.push(audio)) return ProcessingError::AudioConfigMismatch;
    std::span<float> hop(core.reblock.hop_scratch);
    while (input_ring.len() >= hop.size()) {
      input_ring.pop(hop);
      collect_hop(pipeline, hop);
    }
  } catch (...) {
    // Only a broken length precondition can throw here; the collector must be set up anew.
    core.initialized = false;
    return ProcessingError::Internal;
  }
  return std::nullopt;
}

void release_collector(CollectorCore& core) noexcept {
  core.reblock.input_ring.reset();
  std::vector<float>().swap(core.reblock.hop_scratch);
  release_pipeline(core.pipeline);
  core.control.reset();
  core.initialized = false;
}

}  // namespace nuv::processing
