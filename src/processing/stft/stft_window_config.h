#pragma once

#include <cstddef>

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

}  // namespace nuv
