#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "networks/model_storage.h"
#include "networks/runners/enhancement_output.h"
#include "networks/runners/model_runner.h"

namespace nuv {

// The per-hop step of a target-speaker model (Dfn with speaker fusion): the
// enhancement step with a stored speaker embedding as the network's conditioning.
class TseEnhancementRunner final : public ModelRunner {
 public:
  // Starts without an embedding.
  TseEnhancementRunner(const DecodedModel& model, ModelStorage storage, std::size_t bins, std::size_t frames) noexcept;

  [[nodiscard]] RunnerKind kind() const noexcept override { return RunnerKind::TseEnhancement; }

  // Look-back update (fatal unless `spectrum` holds F complex values), then the
  // Dfn step with the stored embedding (none when nothing is stored), write-back
  // and the voice-activity value. Allocates nothing.
  std::optional<float> process_enhancement(std::span<float> spectrum) override;

  // A Dfn with a voice-activity head.
  [[nodiscard]] bool gives_voice_activity() const noexcept override;

  // Zeroes the window and the network's kept state in place; the stored
  // embedding stays.
  void reset() override;

  // Checks, in order: the metadata is TseEnhancement (else not supported); the
  // declared length equals its speaker_embedding_size (else the length
  // mismatch with both lengths); the network is a Dfn with speaker fusion (else
  // not supported); the tensor has shape [1, S], S the fusion's embedding size
  // (else not supported). Then stores an owned contiguous copy (allocates) in
  // place of the previous one. Must not run while process_enhancement runs.
  SpeakerEmbeddingOutcome set_speaker_embedding(const SpeakerEmbedding& embedding) override;

  [[nodiscard]] std::optional<std::span<const float>> speaker_embedding() const noexcept override;

  [[nodiscard]] std::size_t bins() const noexcept { return bins_; }
  [[nodiscard]] std::size_t frames() const noexcept { return frames_; }
  [[nodiscard]] const ModelStorage& storage() const noexcept { return storage_; }

 private:
  EnhancementOutput forward(Tensor input, const Tensor* embedding);
  // The embedding size S of the network's speaker fusion, or none when the
  // network has no speaker fusion.
  [[nodiscard]] std::optional<std::size_t> speaker_fusion_size() const noexcept;

  // Declared first, destroyed last: the storage goes before the embedding.
  OptionalTensor embedding_;
  ModelStorage storage_;
  std::size_t bins_;
  std::size_t frames_;
};

}  // namespace nuv
