/*
 * Per-hop enhancement. process_enhancement feeds the hop's spectrum into the look-back window held
 * in the storage's input buffer. It runs the held network on a view of that window and writes the
 * result back over the same spectrum. reset clears the window and the network's kept state.
 */
#include "networks/runners/enhancement_runner.h"

#include <utility>

#include "networks/runners/look_back_window.h"
#include "tensor_engine/fatal_error.h"

namespace nuv {

EnhancementRunner::EnhancementRunner(const DecodedModel& model, ModelStorage storage, std::size_t bins,
                                     std::size_t frames) noexcept
    : ModelRunner(model), storage_(std::move(storage)), bins_(bins), frames_(frames) {}

std::optional<float> EnhancementRunner::process_enhancement(std::span<float> spectrum) {
  // Passthrough leaves both the spectrum and the window untouched, and returns no voice activity.
  if (storage_.kind() == LoadedModel::Passthrough) return std::nullopt;
  // The window is updated from this hop's spectrum before the network reads it; the spectrum is
  // overwritten only afterwards, in finish_enhancement_step.
  update_look_back(storage_.input(), bins_, frames_, spectrum);
  return finish_enhancement_step(forward(look_back_input(storage_.input(), bins_, frames_)), spectrum);
}

bool EnhancementRunner::gives_voice_activity() const noexcept { return nuv::gives_voice_activity(storage_); }

EnhancementOutput EnhancementRunner::forward(Tensor input) {
  // The network reads the window through the borrowed view.
  switch (storage_.kind()) {
    case LoadedModel::Dfn: {
      DfnOutput out = storage_.network_if<DeepFilterNet>()->forward(storage_.arenas(), input);
      // Dfn's vad becomes the step's voice-activity output; FastEnhancer gives none.
      return {std::move(out.spectrum), std::move(out.vad)};
    }
    case LoadedModel::FastEnhancer:
      return {storage_.network_if<FastEnhancer>()->forward(storage_.arenas(), input), std::nullopt};
    default:
      // The view is given back before the fatal exit.
      input.release();
      fatal(
          "internal error: entered unreachable code: EnhancementRunner new was created with either a Dfn or "
          "FastEnhancer model");
  }
}

void EnhancementRunner::reset() {
  // The window is cleared for every kind, Passthrough included, before the network's own reset.
  storage_.clear_input();
  switch (storage_.kind()) {
    case LoadedModel::Dfn:
      storage_.network_if<DeepFilterNet>()->reset();
      return;
    case LoadedModel::FastEnhancer:
      storage_.network_if<FastEnhancer>()->reset();
      return;
    case LoadedModel::Passthrough:
      return;
    default:
      fatal("internal error: entered unreachable code: EnhancementRunner new was created with valid enhancement model");
  }
}

}  // namespace nuv
