#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "model_container/decoded_model.h"
#include "networks/model_storage.h"
#include "networks/runners/model_runner.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Turns the spectra of a stretch of speech into a unit-length speaker embedding with a
// TitaNet network. Keeps nothing between calls; the longest stretch it takes is fixed
// at creation by the model's input_frames.
class EnrollmentRunner final : public ModelRunner {
 public:
  // `bins` F; `input_frames` and the first two further sizes of the model's Enrollment
  // metadata (the latter are kept, not used). The storage's input buffer holds
  // 2·F·input_frames floats.
  EnrollmentRunner(const DecodedModel& model, ModelStorage storage, std::size_t bins, std::size_t input_frames,
                   std::array<std::size_t, 2> further_sizes) noexcept;

  [[nodiscard]] RunnerKind kind() const noexcept override { return RunnerKind::Enrollment; }

  // `frames` holds complex values (real, imaginary), F per frame, frame after frame; a
  // partial frame at the end is ignored. Returns the embedding as an owned [1, 192]
  // tensor of its own memory: L2-normalised in double precision, unless its norm is 0
  // or not finite. Allocates only the returned tensor.
  // Fatal: F = 0 ("attempt to divide by zero"), no whole frame, more whole frames than
  // input_frames (slice out of range), a storage holding another network, and the
  // network's errors.
  Tensor process_enrollment(std::span<const float> frames) override;

  // Nothing is kept between calls: nothing to clear.
  void reset() override {}

  [[nodiscard]] std::size_t bins() const noexcept { return bins_; }
  [[nodiscard]] std::size_t input_frames() const noexcept { return input_frames_; }
  [[nodiscard]] const std::array<std::size_t, 2>& further_sizes() const noexcept { return further_sizes_; }
  [[nodiscard]] const ModelStorage& storage() const noexcept { return storage_; }

 private:
  ModelStorage storage_;
  std::size_t bins_;
  std::size_t input_frames_;
  std::array<std::size_t, 2> further_sizes_;
};

// Scales e to unit L2 norm in place: S = Σ eᵢ² in double precision in index order; when S
// is not 0 and √S is finite, eᵢ becomes the single-precision eᵢ / √S (divided in double).
void normalise_embedding(std::span<float> embedding) noexcept;

}  // namespace nuv
