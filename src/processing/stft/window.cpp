/*
 * Builds an analysis window of the chosen cosine shape over window_size samples, centred in an
 * fft_size buffer of zeros.
 */
#include "processing/stft/window.h"

#include <cmath>

#include "tensor_engine/fatal_error.h"

namespace nuv {

std::vector<float> make_window(std::size_t fft_size, std::size_t window_size, WindowKind kind, bool symmetric) {
  if (window_size < 1 || window_size > fft_size) fatal("window_size must be in [1, fft_size]");
  std::vector<float> window(fft_size, 0.0f);
  // Example: N = 512 and W = 401 give offset 55, leaving 55 zeros on the left and 56 on the right.
  const std::size_t offset = (fft_size - window_size) / 2;
  if (window_size == 1) {
    window[offset] = 1.0f;
    return window;
  }
  // Single precision throughout, as the models were trained with it.
  const auto denominator = static_cast<float>(symmetric ? window_size - 1 : window_size);
  for (std::size_t i = 0; i < window_size; ++i) {
    const float theta = (static_cast<float>(i) * 6.2831855f) / denominator;
    float value;
    switch (kind) {
      case WindowKind::Hann:
        value = 0.5f - 0.5f * std::cos(theta);
        break;
      case WindowKind::Hamming:
        value = 0.54f - 0.46f * std::cos(theta);
        break;
      // Blackman, also taken by any value outside the enum.
      default:
        value = 0.42f - 0.5f * std::cos(theta) + 0.08f * std::cos(2.0f * theta);
        break;
    }
    window[offset + i] = value;
  }
  return window;
}

}  // namespace nuv
