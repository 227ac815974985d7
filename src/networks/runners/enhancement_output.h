#pragma once

#include <optional>
#include <span>

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

class ModelStorage;

// What an enhancement network's forward step hands back to its runner.
struct EnhancementOutput {
  // [1, 2, F, 1]: channel 0 the real parts, channel 1 the imaginary parts.
  Tensor spectrum;
  // The voice-activity head's output, when the network has one.
  OptionalTensor voice_activity;
};

// Ends an enhancement step: writes the output spectrum over the hop's bins
// (`spectrum`, F complex values interleaved) and returns the first
// voice-activity element, or none without a head. Consumes `output`: the
// voice-activity tensor is released, then the spectrum. Fatal errors: an output
// position at or beyond the output's len; an empty voice-activity tensor.
// Allocates nothing.
std::optional<float> finish_enhancement_step(EnhancementOutput output, std::span<float> spectrum);

// Whether the network of `storage` gives a voice-activity output on every forward step,
// which finish_enhancement_step then returns: a Dfn with a voice-activity head.
bool gives_voice_activity(const ModelStorage& storage) noexcept;

}  // namespace nuv
