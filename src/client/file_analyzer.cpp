/*
 * Runs whole-recording analysis. It validates the rate, step and block size, and initialises the
 * collector once with fixed blocks. Then, for each window start, it resets the analyzer, feeds
 * that window's blocks to the collector and takes one analyzer result.
 */
#include "client/file_analyzer.h"

#include "client/error.h"
#include "client/file_analysis.h"

namespace nuv::client {

FileAnalyzer FileAnalyzer::create(const Model& model) { return FileAnalyzer(create_analyzer_pair(model), model); }

std::vector<NuvAnalysisResult> FileAnalyzer::analyze(std::span<const float> samples, uint32_t sample_rate,
                                                     std::optional<uint64_t> step_samples) {
  if (sample_rate == 0) throw SdkError(SdkErrorKind::AudioConfigUnsupported);
  // Five seconds of samples, computed in 64 bits so a 32-bit rate cannot overflow; 16000 Hz gives
  // 80000.
  const std::uint64_t window = std::uint64_t{5} * sample_rate;
  const std::uint64_t step = step_samples.value_or(window);
  if (step == 0) throw SdkError(SdkErrorKind::AudioConfigUnsupported);
  const std::uint64_t block = model_->optimal_block_size(sample_rate);
  if (block == 0) throw SdkError(SdkErrorKind::AudioConfigUnsupported);
  // Initialised before any window, with the block size that for_each_window_block then feeds
  // exactly, so every buffered block matches the configuration.
  collector_.initialize(AudioConfig{sample_rate, block, false});

  const std::vector<std::size_t> starts = analysis_window_starts(samples.size(), window, step);
  std::vector<NuvAnalysisResult> results;
  results.reserve(starts.size());
  std::vector<float> padded;
  for (const std::size_t start : starts) {
    analyzer_.reset();
    for_each_window_block(samples, start, window, block, padded,
                          [&](std::span<const float> b) { collector_.buffer(b.data(), b.size()); });
    // The analyzer is reset at the top of the loop, so this result covers only the blocks buffered
    // for this window.
    results.push_back(analyzer_.analyze());
  }
  return results;
}

}  // namespace nuv::client
