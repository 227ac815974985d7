/*
 * Analysis step: process_analysis converts interleaved complex values to magnitudes in the
 * storage's input buffer. run_analysis_network then views that buffer as [1, 1, frames, F] and
 * runs whichever of the two analysis networks the storage holds. It copies ten head values into
 * the scores and releases both heads. reset changes only SorvantCrnn state.
 */
#include "networks/runners/analyzer_runner.h"

#include <cmath>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

namespace {

constexpr const char* kNotAnalysis =
    "internal error: entered unreachable code: AnalyzerRunner was created with an analysis model";

}  // namespace

AnalysisScores run_analysis_network(ModelStorage& storage, std::size_t bins, std::size_t frames) {
  const std::span<float> buffer = storage.input();
  const std::size_t count = checked_mul(frames, bins);
  // frames·F floats must fit in the buffer before the view is taken, while the view itself spans
  // the whole buffer.
  check_range(0, count, buffer.size());
  const Tensor input = Tensor::borrow(buffer.data(), buffer.size(), {1, 1, frames, bins});

  Arenas& arenas = storage.arenas();
  AnalysisHeads heads;
  // SorvantCrnn is tried first, then LumeqUnet; any other kind ends fatally.
  if (auto* sorvant = storage.network_if<SorvantCrnn>()) {
    heads = sorvant->forward(arenas, input);
  } else if (const auto* unet = storage.network_if<LumeqUnet>()) {
    heads = unet->forward(arenas, input);
  } else {
    fatal(kNotAnalysis);
  }

  AnalysisScores scores{};
  // element_at checks each index, so a head with too few outputs is fatal rather than read past
  // its end.
  for (std::size_t i = 0; i < 3; ++i) scores[i] = element_at(heads.first, i);
  for (std::size_t i = 0; i < 7; ++i) scores[3 + i] = element_at(heads.second, i);
  // Both heads are released before return, so nothing of the call stays in the arenas.
  heads.second.release();
  heads.first.release();
  return scores;
}

AnalyzerRunner::AnalyzerRunner(const DecodedModel& model, ModelStorage storage, std::size_t bins,
                               std::size_t min_frames, std::size_t window_frames) noexcept
    : ModelRunner(model),
      storage_(std::move(storage)),
      bins_(bins),
      min_frames_(min_frames),
      window_frames_(window_frames) {}

AnalysisScores AnalyzerRunner::process_analysis(std::span<const float> window) {
  if (bins_ == 0) fatal("attempt to divide by zero");
  // A worked case with F = 4 and a window of 27 floats: 13 complex values, 3 frames, 12
  // magnitudes. The 13th value and the odd float are ignored.
  const std::size_t count = window.size() / 2;
  const std::size_t frames = count / bins_;
  const std::size_t values = frames * bins_;
  const std::span<float> buffer = storage_.input();
  check_range(0, values, buffer.size());
  const float* source = window.data();
  float* magnitudes = buffer.data();
  for (std::size_t i = 0; i < values; ++i) {
    const float re = source[2 * i];
    const float im = source[2 * i + 1];
    magnitudes[i] = std::sqrt(re * re + im * im);
  }
  return run_analysis_network(storage_, bins_, frames);
}

void AnalyzerRunner::reset() {
  if (auto* sorvant = storage_.network_if<SorvantCrnn>()) {
    sorvant->reset();
  } else if (storage_.network_if<LumeqUnet>() == nullptr) {
    fatal(kNotAnalysis);
  }
}

}  // namespace nuv
