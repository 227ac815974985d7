#include "networks/runners/enhancement_output.h"

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

std::optional<float> finish_enhancement_step(EnhancementOutput output, std::span<float> spectrum) {
  const Tensor& enhanced = output.spectrum;
  const auto channel_stride = static_cast<std::size_t>(enhanced.strides()[1]);
  const auto bin_stride = static_cast<std::size_t>(enhanced.strides()[2]);
  const std::size_t count = spectrum.size() / 2;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t real_at = checked_mul(i, bin_stride);
    spectrum[2 * i] = element_at(enhanced, real_at);
    spectrum[2 * i + 1] = element_at(enhanced, checked_add(real_at, channel_stride));
  }

  std::optional<float> result;
  if (output.voice_activity) {
    if (output.voice_activity->element_count() == 0) fatal("voice-activity output is empty");
    result = element_at(*output.voice_activity, 0);
    drop(output.voice_activity);
  }
  output.spectrum.release();
  return result;
}

}  // namespace nuv
