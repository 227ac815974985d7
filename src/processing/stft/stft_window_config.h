#pragma once

#include <cstddef>

#include "model_container/metadata/stft_config.h"
#include "processing/stft/window.h"

namespace nuv {

// What the STFT needs of a model's transform settings, at the model's base
// rate. The pipeline fills it from the model's StftConfig (with Hann and the
// config's symmetry).
struct StftWindowConfig {
  std::size_t fft_size = 0;
  std::size_t window_size = 0;
  std::size_t hop_size = 0;
  WindowKind kind = WindowKind::Hann;
  bool symmetric = false;
};

// A model's StftConfig as the STFT takes it. Hann is the only window a model
// file can name.
inline StftWindowConfig stft_window_config(const StftConfig& config) noexcept {
  return {config.fft_size, config.window_size, config.hop_size, WindowKind::Hann, config.symmetric};
}

}  // namespace nuv
