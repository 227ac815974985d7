/*
 * Runs a Dfn network that has speaker fusion once per hop. process_enhancement pushes the hop's
 * spectrum into the storage's look-back window and builds the window tensor. forward runs the
 * network on that tensor, with a view of the stored speaker embedding when one is set, and
 * finish_enhancement_step turns the network's spectrum and voice-activity output into the
 * written-back spectrum and the returned value. set_speaker_embedding checks an embedding against
 * the metadata and the network's fusion size, then keeps an owned copy that reset leaves in place.
 * A storage kind other than Dfn is fatal in forward and reset.
 */
#include "networks/runners/tse_enhancement_runner.h"

#include <utility>

#include "networks/runners/look_back_window.h"
#include "tensor_engine/fatal_error.h"

namespace nuv {

TseEnhancementRunner::TseEnhancementRunner(const DecodedModel& model, ModelStorage storage, std::size_t bins,
                                           std::size_t frames) noexcept
    : ModelRunner(model), storage_(std::move(storage)), bins_(bins), frames_(frames) {}

std::optional<float> TseEnhancementRunner::process_enhancement(std::span<float> spectrum) {
  OptionalTensor embedding_view;
  // The view is taken before the step, so forward gets a non-owning tensor over the stored
  // embedding; with nothing stored it gets nullptr and the network runs without speaker
  // conditioning.
  if (embedding_) embedding_view = embedding_->view();
  update_look_back(storage_.input(), bins_, frames_, spectrum);
  Tensor input = look_back_input(storage_.input(), bins_, frames_);
  return finish_enhancement_step(forward(std::move(input), embedding_view ? &*embedding_view : nullptr), spectrum);
}

bool TseEnhancementRunner::gives_voice_activity() const noexcept { return nuv::gives_voice_activity(storage_); }

EnhancementOutput TseEnhancementRunner::forward(Tensor input, const Tensor* embedding) {
  switch (storage_.kind()) {
    case LoadedModel::Dfn: {
      OptionalTensor speaker;
      // An OptionalTensor left empty tells the network there is no speaker to condition on.
      if (embedding != nullptr) speaker = embedding->view();
      DfnOutput out = storage_.network_if<DeepFilterNet>()->forward(storage_.arenas(), input, std::move(speaker));
      return {std::move(out.spectrum), std::move(out.vad)};
    }
    default:
      input.release();
      fatal("internal error: entered unreachable code: TseEnhancementRunner was created with a Dfn model");
  }
}

void TseEnhancementRunner::reset() {
  storage_.clear_input();
  switch (storage_.kind()) {
    case LoadedModel::Dfn:
      storage_.network_if<DeepFilterNet>()->reset();
      return;
    default:
      fatal(
          "internal error: entered unreachable code: TseEnhancementRunner new was created with valid enhancement "
          "model");
  }
}

std::optional<std::size_t> TseEnhancementRunner::speaker_fusion_size() const noexcept {
  switch (storage_.kind()) {
    case LoadedModel::Dfn:
      // Only a Dfn storage can report a fusion size; every other kind yields none, which
      // set_speaker_embedding reports as not supported.
      return storage_.network_if<DeepFilterNet>()->speaker_embedding_size();
    default:
      return std::nullopt;
  }
}

SpeakerEmbeddingOutcome TseEnhancementRunner::set_speaker_embedding(const SpeakerEmbedding& embedding) {
  const auto* tse = metadata().get_if<ModelMetadata::TseEnhancement>();
  if (tse == nullptr) return SpeakerEmbeddingOutcome::not_supported();
  // The metadata length is checked before the network, so a wrong length is reported as a mismatch
  // with both lengths even where the shape check would also refuse it.
  if (embedding.declared_length != tse->speaker_embedding_size) {
    return SpeakerEmbeddingOutcome::length_mismatch(tse->speaker_embedding_size, embedding.declared_length);
  }
  const auto fusion_size = speaker_fusion_size();
  if (!fusion_size) return SpeakerEmbeddingOutcome::not_supported();
  const Tensor& tensor = embedding.tensor;
  // With a fusion size of 256, a [1, 256] tensor passes, while [256] (rank 1) or [2, 256] is
  // refused as not supported.
  if (tensor.rank() != 2 || tensor.extent(0) != 1 || tensor.extent(1) != *fusion_size) {
    return SpeakerEmbeddingOutcome::not_supported();
  }
  // The copy is made before the old embedding is dropped, so a copy that throws leaves the
  // previous embedding stored.
  Tensor copy = copy_speaker_embedding(tensor);
  drop(embedding_);
  embedding_ = std::move(copy);
  return SpeakerEmbeddingOutcome::stored();
}

std::optional<std::span<const float>> TseEnhancementRunner::speaker_embedding() const noexcept {
  if (!embedding_) return std::nullopt;
  // The span points into the stored copy and stays valid only until set_speaker_embedding replaces
  // it.
  return std::span<const float>(embedding_->data(), embedding_->len());
}

}  // namespace nuv
