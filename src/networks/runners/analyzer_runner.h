#pragma once

#include <cstddef>
#include <span>

#include "networks/model_storage.h"
#include "networks/runners/model_runner.h"

namespace nuv {

// The analysis step of a SorvantCrnn or LumeqUnet model: scores one window of
// spectrum frames with the network's two attention-pooling heads. Nothing carries
// from one window to the next: the network's kept GRU state is zeroed at the start
// of every call, so identical windows give identical scores.
class AnalyzerRunner final : public ModelRunner {
 public:
  // `bins` F; `min_frames` and `window_frames` from the model's Analysis metadata.
  // The storage's input buffer holds F · window_frames floats.
  AnalyzerRunner(const DecodedModel& model, ModelStorage storage, std::size_t bins, std::size_t min_frames,
                 std::size_t window_frames) noexcept;

  [[nodiscard]] RunnerKind kind() const noexcept override { return RunnerKind::Analyzer; }

  // `window` holds complex values (real, imaginary) frame after frame, F per frame,
  // oldest first; it is only read. A trailing partial frame is ignored. The
  // magnitudes go into the input buffer, the network runs on the [1, 1, frames, F]
  // view of it, and the result is the first three outputs of the first head followed
  // by the first seven of the second, in memory order. Allocates nothing; every
  // tensor of the call is back in the arenas on return.
  //
  // Fatal: F = 0 ("attempt to divide by zero"); more frames than the input buffer
  // holds (range error); a storage holding another network ("internal error: entered
  // unreachable code: AnalyzerRunner was created with an analysis model"); a head
  // with fewer than 3 or 7 outputs (index error); the network's errors.
  AnalysisScores process_analysis(std::span<const float> window) override;

  // Zero-fills the SorvantCrnn's kept GRU state when present; LumeqUnet keeps
  // nothing. The input buffer is not touched.
  void reset() override;

  [[nodiscard]] std::size_t bins() const noexcept { return bins_; }
  [[nodiscard]] std::size_t min_frames() const noexcept { return min_frames_; }
  [[nodiscard]] std::size_t window_frames() const noexcept { return window_frames_; }
  [[nodiscard]] const ModelStorage& storage() const noexcept { return storage_; }

 private:
  ModelStorage storage_;
  std::size_t bins_;
  std::size_t min_frames_;
  std::size_t window_frames_;
};

// The network step the analyzer runs, over a storage whose input buffer already holds
// `frames` frames of F magnitudes: the two head outputs reduced to the ten scores and
// released. Shared by the runner and the factory's trial run at creation. Fatal as
// AnalyzerRunner::process_analysis.
AnalysisScores run_analysis_network(ModelStorage& storage, std::size_t bins, std::size_t frames);

}  // namespace nuv
