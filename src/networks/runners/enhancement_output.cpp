/*
 * Copies an enhancement network's output spectrum back into the caller's interleaved buffer. Each
 * value is read through the tensor's channel and bin strides rather than as a contiguous array.
 * The optional voice-activity value is then taken out, and both tensors are released.
 */
#include "networks/runners/enhancement_output.h"

#include "networks/custom_layers/dfn/deep_filter_net.h"
#include "networks/model_storage.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

std::optional<float> finish_enhancement_step(EnhancementOutput output, std::span<float> spectrum) {
  const Tensor& enhanced = output.spectrum;
  const auto channel_stride = static_cast<std::size_t>(enhanced.strides()[1]);
  const auto bin_stride = static_cast<std::size_t>(enhanced.strides()[2]);
  // An odd trailing float is ignored. With zero complex values the check and the copy are skipped,
  // and only the voice-activity step runs.
  const std::size_t count = spectrum.size() / 2;
  if (count != 0) {
    // The offsets grow with the bin: checking the last pair's covers every one.
    const std::size_t last_real = checked_mul(count - 1, bin_stride);
    // For a contiguous [1, 2, 4, 1] output, the bin stride is 1 and the channel stride 4, so the
    // last real part is at 3 and the last imaginary part at 7, both below len 8.
    checked_index(last_real, enhanced.len());
    checked_index(checked_add(last_real, channel_stride), enhanced.len());
  }
  const float* values = enhanced.data();
  for (std::size_t i = 0; i < count; ++i) {
    spectrum[2 * i] = values[i * bin_stride];
    spectrum[2 * i + 1] = values[i * bin_stride + channel_stride];
  }

  std::optional<float> result;
  if (output.voice_activity) {
    if (output.voice_activity->element_count() == 0) fatal("voice-activity output is empty");
    // Only element 0 is read; any further voice-activity elements are dropped.
    result = element_at(*output.voice_activity, 0);
    drop(output.voice_activity);
  }
  output.spectrum.release();
  return result;
}

bool gives_voice_activity(const ModelStorage& storage) noexcept {
  // Only a Dfn can carry a voice-activity head; every other kind, Passthrough included, gives
  // false.
  const auto* dfn = storage.network_if<DeepFilterNet>();
  return dfn != nullptr && dfn->has_vad_head();
}

}  // namespace nuv
