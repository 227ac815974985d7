#pragma once

#include <array>
#include <optional>
#include <span>
#include <string>

#include "model_container/decoded_model.h"
#include "model_container/metadata/model_metadata.h"
#include "networks/runners/runner_kind.h"
#include "networks/runners/speaker_embedding.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The ten scores of one analysis window: the three outputs of the first
// attention-pooling head, then the seven of the second.
using AnalysisScores = std::array<float, 10>;

// The interface of every runner: one network with its ModelStorage, driven one
// step at a time by one thread at a time.
//
// The runner borrows its DecodedModel, which must outlive it. Its holder knows
// the RunnerKind that create_runner returned and calls the process form of that
// kind; calling another form is a fatal error. Every failure inside a step is a
// fatal error (FatalError).
class ModelRunner {
 public:
  ModelRunner(const ModelRunner&) = delete;
  ModelRunner& operator=(const ModelRunner&) = delete;
  virtual ~ModelRunner() = default;

  [[nodiscard]] virtual RunnerKind kind() const noexcept = 0;

  // The model's identifier and metadata, borrowed from the DecodedModel.
  [[nodiscard]] const std::string& model_id() const noexcept { return model_->id; }
  [[nodiscard]] const ModelMetadata& metadata() const noexcept { return model_->metadata; }

  // Enhancement and TseEnhancement: one hop's spectrum, F complex values
  // interleaved (real, imaginary), 2·F floats, overwritten in place with the
  // enhanced spectrum. Returns the network's voice-activity value when it has a
  // voice-activity head. Allocates nothing.
  virtual std::optional<float> process_enhancement(std::span<float> spectrum);

  // Enhancement and TseEnhancement: whether process_enhancement returns a
  // voice-activity value, on every step (the network has a voice-activity
  // head); never for the other kinds.
  [[nodiscard]] virtual bool gives_voice_activity() const noexcept { return false; }

  // Vad: one hop's spectrum as above, only read. Returns the speech probability.
  virtual float process_vad(std::span<const float> spectrum);

  // Analyzer: one analysis window of whole frames of F complex values, oldest
  // frame first, only read.
  virtual AnalysisScores process_analysis(std::span<const float> window);

  // Enrollment: whole frames of F complex values. Returns the speaker embedding.
  virtual Tensor process_enrollment(std::span<const float> frames);

  // Clears everything kept between steps (look-back frames, recurrent state) in
  // place; releases and allocates nothing.
  virtual void reset() = 0;

  // TseEnhancement only; every other runner refuses as not supported.
  virtual SpeakerEmbeddingOutcome set_speaker_embedding(const SpeakerEmbedding& embedding);
  // The stored embedding's elements, or none (always none but for TseEnhancement).
  [[nodiscard]] virtual std::optional<std::span<const float>> speaker_embedding() const noexcept;

 protected:
  explicit ModelRunner(const DecodedModel& model) noexcept : model_(&model) {}

  [[nodiscard]] const DecodedModel& model() const noexcept { return *model_; }

 private:
  const DecodedModel* model_;
};

}  // namespace nuv
