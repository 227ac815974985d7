#pragma once

#include <cstddef>
#include <span>

#include "networks/model_storage.h"
#include "networks/runners/model_runner.h"

namespace nuv {

// The per-hop step of a voice-activity model (DfnVad): keeps the last L spectra in
// the look-back window and returns the network's speech probability for each hop.
class VadRunner final : public ModelRunner {
 public:
  // `bins` F and `frames` L; the storage's input buffer holds 2·F·L floats.
  VadRunner(const DecodedModel& model, ModelStorage storage, std::size_t bins, std::size_t frames) noexcept;

  [[nodiscard]] RunnerKind kind() const noexcept override { return RunnerKind::Vad; }

  // Look-back update with the hop's F complex values (only read), then the network's
  // step. Returns the probability as the network gives it, in (0, 1). Allocates
  // nothing. Fatal: a storage holding another network ("internal error: entered
  // unreachable code: VadRunner new was created with a DfnVad model"), a hop of
  // another length, and the network's errors.
  float process_vad(std::span<const float> spectrum) override;

  // Zeroes the window and the encoder's kept GRU state in place; fatal like
  // process_vad for another network.
  void reset() override;

  [[nodiscard]] std::size_t bins() const noexcept { return bins_; }
  [[nodiscard]] std::size_t frames() const noexcept { return frames_; }
  [[nodiscard]] const ModelStorage& storage() const noexcept { return storage_; }

 private:
  ModelStorage storage_;
  std::size_t bins_;
  std::size_t frames_;
};

}  // namespace nuv
