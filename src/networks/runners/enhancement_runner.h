#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "networks/model_storage.h"
#include "networks/runners/enhancement_output.h"
#include "networks/runners/model_runner.h"

namespace nuv {

// The per-hop step of an enhancement model (Dfn, FastEnhancer or Passthrough):
// keeps the last T spectra in the look-back window, runs the network on it and
// writes the enhanced frame back over the hop's bins.
class EnhancementRunner final : public ModelRunner {
 public:
  // `bins` F and `frames` T; the storage's input buffer holds 2·F·T floats
  // (one float, unused, for Passthrough).
  EnhancementRunner(const DecodedModel& model, ModelStorage storage, std::size_t bins, std::size_t frames) noexcept;

  [[nodiscard]] RunnerKind kind() const noexcept override { return RunnerKind::Enhancement; }

  // Passthrough returns none at once and touches nothing. Otherwise: look-back
  // update (fatal unless `spectrum` holds F complex values), the network's step,
  // write-back, and the voice-activity value when the network has a head.
  std::optional<float> process_enhancement(std::span<float> spectrum) override;

  // A Dfn with a voice-activity head.
  [[nodiscard]] bool gives_voice_activity() const noexcept override;

  // Zeroes the window and the network's kept state in place.
  void reset() override;

  [[nodiscard]] std::size_t bins() const noexcept { return bins_; }
  [[nodiscard]] std::size_t frames() const noexcept { return frames_; }
  [[nodiscard]] const ModelStorage& storage() const noexcept { return storage_; }

 private:
  EnhancementOutput forward(Tensor input);

  ModelStorage storage_;
  std::size_t bins_;
  std::size_t frames_;
};

}  // namespace nuv
