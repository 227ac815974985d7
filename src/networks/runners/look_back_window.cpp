#include "networks/runners/look_back_window.h"

#include <cstring>
#include <string>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv {

std::optional<std::size_t> look_back_length(std::size_t bins, std::size_t frames) noexcept {
  const auto per_channel = mul_sizes(bins, frames);
  return per_channel ? mul_sizes(*per_channel, 2) : std::nullopt;
}

void update_look_back(std::span<float> window, std::size_t bins, std::size_t frames, std::span<const float> spectrum) {
  if (frames == 0) fatal("look-back window has no frames");
  if (spectrum.size() % 2 != 0 || spectrum.size() / 2 != bins) {
    fatal("look-back window takes " + std::to_string(bins) + " bins per hop, got " + std::to_string(spectrum.size()) +
          " floats");
  }
  const auto length = look_back_length(bins, frames);
  if (!length || *length != window.size()) {
    fatal("look-back window of " + std::to_string(window.size()) + " floats does not hold " + std::to_string(bins) +
          " bins of " + std::to_string(frames) + " frames");
  }
  // From here every row [i·T, i·T + T) of both channels lies inside the window.
  // Each row moves one frame towards the front. The rows lie back to back, so one
  // move of the whole window by one element does that for all of them; it carries
  // the first frame of every next row into the last place of this one, which the
  // new frame then overwrites.
  if (window.empty()) return;
  float* data = window.data();
  std::memmove(data, data + 1, (window.size() - 1) * sizeof(float));
  float* real_last = data + frames - 1;
  float* imag_last = data + bins * frames + frames - 1;
  for (std::size_t i = 0; i < bins; ++i) {
    real_last[i * frames] = spectrum[2 * i];
    imag_last[i * frames] = spectrum[2 * i + 1];
  }
}

Tensor look_back_input(std::span<float> window, std::size_t bins, std::size_t frames) {
  return Tensor::borrow(window.data(), window.size(), {1, 2, bins, frames});
}

}  // namespace nuv
