#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "processing/core/collector_control.h"
#include "processing/interface/processing_error.h"
#include "processing/model_pipeline/model_pipeline.h"
#include "processing/ringbuffer/reblock.h"

namespace nuv::processing {

// The audio-thread half of an analyzer pair. Callers hand it blocks at their own rate; it
// re-blocks them to the model's hop at that rate, transforms each hop to the model's
// spectrum and appends it to the pipeline's rolling spectrogram window, publishing the
// window after every hop. It neither runs the model nor returns audio.
//
// Driven by one thread at a time; shares only `control` and the window exchange with the
// analyzer. collector_initialize allocates; collector_buffer allocates, locks and waits on
// nothing.
struct CollectorCore {
  ReblockState reblock;    // input ring (absent until initialised), hop scratch, sizes
  ModelPipeline pipeline;  // of an analysis model: its transform, spectrum and window writer
  std::shared_ptr<CollectorControl> control;
  bool initialized = false;
};

// Configures rate, block size and variable flag: re-blocking, a transform at the rate and
// an emptied window published as zeros; publishes the rate in the control. Neither takes a
// pending reset request nor resets a runner. AudioConfigUnsupported for a rate outside
// 8000..192000, a block size or hop of 0, or buffers that cannot be had (sizes that do not
// fit, or memory that cannot be allocated); the collector is then not initialised. Other
// failures propagate as exceptions, leaving it not initialised.
[[nodiscard]] std::optional<ProcessingError> collector_initialize(CollectorCore& core, std::uint32_t sample_rate,
                                                                  std::size_t block_size, bool variable_block_size);

// Buffers `audio` (only read): NotInitialized before a successful initialise;
// AudioConfigMismatch for a block breaking the block-size rule. A pending reset request is
// performed first (rolling window and input emptied, transform history cleared, zeros
// published), even when the block is then refused. Allocates, locks and waits on nothing.
[[nodiscard]] std::optional<ProcessingError> collector_buffer(CollectorCore& core,
                                                              std::span<const float> audio) noexcept;

// Releases the input ring and hop scratch, the pipeline (with the window writer) and the
// collector's share of the control. Repeating it does nothing more.
void release_collector(CollectorCore& core) noexcept;

}  // namespace nuv::processing
