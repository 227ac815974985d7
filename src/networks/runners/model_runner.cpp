/*
 * Gives every runner default forms of each step. Each process form ends in a fatal error, so a
 * runner overrides only its own kind's forms, and a call to any other form fails at once. The
 * speaker-embedding pair instead answers quietly, with NotSupported and no embedding.
 */
#include "networks/runners/model_runner.h"

#include "tensor_engine/fatal_error.h"

namespace nuv {

std::optional<float> ModelRunner::process_enhancement(std::span<float> /*spectrum*/) {
  fatal("internal error: this runner has no enhancement step");
}

float ModelRunner::process_vad(std::span<const float> /*spectrum*/) {
  fatal("internal error: this runner has no voice-activity step");
}

AnalysisScores ModelRunner::process_analysis(std::span<const float> /*window*/) {
  fatal("internal error: this runner has no analysis step");
}

Tensor ModelRunner::process_enrollment(std::span<const float> /*frames*/) {
  fatal("internal error: this runner has no enrollment step");
}

SpeakerEmbeddingOutcome ModelRunner::set_speaker_embedding(const SpeakerEmbedding& /*embedding*/) {
  return SpeakerEmbeddingOutcome::not_supported();
}

std::optional<std::span<const float>> ModelRunner::speaker_embedding() const noexcept { return std::nullopt; }

}  // namespace nuv
