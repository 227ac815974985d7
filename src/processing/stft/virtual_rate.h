#pragma once

#include <cstddef>
#include <cstdint>

#include "processing/stft/stft_window_config.h"

namespace nuv {

// The transform sizes at a processing rate r for a model trained at base rate
// r0: every size scales by r / r0 (rounding down), so one bin spans the same
// number of hertz as at the base rate and the model sees the same bins.
struct VirtualRateSizes {
  std::size_t fft_size = 0;     // N
  std::size_t hop_size = 0;     // H
  std::size_t window_size = 0;  // clamped to 1 ... N
  std::size_t bins = 0;         // B = N / 2 + 1
  std::size_t model_bins = 0;   // B0 = base fft_size / 2 + 1
  std::size_t common_bins = 0;  // min(B, B0)
  float forward_scale = 1.0f;   // base fft_size / N
  float inverse_scale = 1.0f;   // N / base fft_size
};

// Programming errors (FatalError): a zero rate ("sample rates must be > 0"), an
// FFT size that scales to 0, a hop that scales to 0 or exceeds the FFT size
// ("hop_size must be in [1, fft_size]").
VirtualRateSizes virtual_rate_sizes(const StftWindowConfig& config, std::uint32_t rate, std::uint32_t base_rate);

}  // namespace nuv
