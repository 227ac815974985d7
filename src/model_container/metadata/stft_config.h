#pragma once

#include <cstddef>
#include <cstdint>

#include "model_container/container/deserialization/section_reader.h"

namespace nuv {

enum class WindowType : std::uint8_t { Hann = 0 };

// The short-time Fourier transform at the model's native rate.
//
// Decoding guarantees sample_rate, fft_size and hop_size above 0,
// 1 <= window_size <= fft_size and hop_size <= fft_size, so consumers may
// divide by these fields; and the bounds of model_bounds.h: sample_rate at most
// 192000 and fft_size at most sample_rate (one second).
struct StftConfig {
  std::uint32_t sample_rate = 0;  // Hz; also the model's optimal sample rate
  std::size_t fft_size = 0;       // N; the network sees N / 2 + 1 bins
  std::size_t window_size = 0;
  WindowType window_type = WindowType::Hann;
  bool symmetric = false;  // symmetric window (denominator N - 1), else periodic (N)
  std::size_t hop_size = 0;

  std::size_t bin_count() const noexcept { return fft_size / 2 + 1; }

  bool operator==(const StftConfig&) const = default;
};

// Six fields: sample_rate (32-bit varint), fft_size, window_size (sizes),
// window_type (WindowType, one variant), symmetry (WindowSymmetry: 0 Periodic,
// 1 Symmetric), hop_size (size); then the range checks above, which fail with
// DecodeError::Other.
Decoded<StftConfig> decode_stft_config(SectionReader& reader);

}  // namespace nuv
