/*
 * Turns the newest published spectrogram window into an analysis result. analyzer_analyze uses the
 * zero window while the collector has a reset pending, and otherwise the reader's latest slot. It
 * checks the window's length against the bin count and frame limits, advances a saturating sample
 * count and hands the window as floats to the runner. analysis_result_from_scores then maps the
 * runner's ten scores onto the result fields. release_analyzer drops every owned part.
 */
#include "processing/core/analyzer_core.h"

#include <cmath>
#include <span>

#include "processing/model_pipeline/model_pipeline.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv::processing {

NuvAnalysisResult analysis_result_from_scores(const AnalysisScores& r, const std::array<float, 3>& w) noexcept {
  NuvAnalysisResult result;
  // With r0=0.2, r1=0.4, r2=0.6 and w=(1, 0.5, 0.25): 0.6·1 + 0.2·0.5 = 0.7, then + 0.4·0.25 gives
  // 0.8. The fixed grouping keeps the float rounding the same on every call.
  result.risk_score = (r[2] * w[0] + r[0] * w[1]) + r[1] * w[2];
  result.speaker_reverb = r[3];
  result.speaker_loudness = r[4];
  result.interfering_speech = std::fmax(r[6], r[7]);  // fmax ignores a NaN of either side
  result.noise = r[5];
  result.codec_degradation = r[8];
  result.packet_loss = r[9];
  return result;
}

std::optional<ProcessingError> analyzer_analyze(AnalyzerCore& core, NuvAnalysisResult& out) {
  std::span<const fft::Complex> window;
  if (core.control->reset_requested.load(std::memory_order_acquire)) {
    // The collector has not reset yet: what it last published is stale.
    window = core.zero_window;
  } else {
    const WindowSlot<fft::Complex>* slot = core.window_reader->read_latest();
    if (slot == nullptr) return ProcessingError::Internal;
    window = slot->buffer;
  }

  // An fft_size of 960 gives 481 bins, so a window of 481·L complex values holds L frames.
  const std::size_t bins = core.fft_size / 2 + 1;
  if (window.size() != core.window_length || core.sample_rate == 0 || core.hop_size == 0 || window.size() % bins != 0) {
    return ProcessingError::Internal;
  }
  const std::size_t frames = window.size() / bins;
  if (frames < core.min_frames || frames > core.max_frames) return ProcessingError::Internal;

  // Each call counts the whole window (frames·hop samples). If the product or the sum overflows,
  // the count saturates at UINT64_MAX instead of wrapping.
  const auto samples = mul_sizes(frames, core.hop_size);
  const auto total = samples ? add_sizes(core.processed_samples, *samples) : std::nullopt;
  core.processed_samples = total.value_or(UINT64_MAX);

  const AnalysisScores scores = core.runner->process_analysis(const_spectrum_floats(window));
  out = analysis_result_from_scores(scores, core.risk_weights);
  return std::nullopt;
}

void release_analyzer(AnalyzerCore& core) noexcept {
  core.runner.reset();
  release_telemetry_part(core.telemetry);
  core.control.reset();
  core.window_reader.reset();
  // Swapping with an empty vector frees the capacity, which clear() would keep.
  std::vector<fft::Complex>().swap(core.zero_window);
}

}  // namespace nuv::processing
