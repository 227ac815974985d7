#pragma once

// Bounds on the sizes a model file declares that the library allocates from
// before it runs anything. The file is outside input: without them a model of a
// few bytes could ask for the host's memory. Realistic models sit far inside
// (a 48 kHz enhancer: FFT 960, five frames, arenas of about 100 KB).

#include <cstddef>
#include <cstdint>

#include "model_container/metadata/stft_config.h"

namespace nuv {

// The native rate is at most the highest processing rate.
inline constexpr std::uint32_t kMaxModelSampleRate = 192000;
// A transform frame (fft_size) spans at most one second at the model's rate.
inline constexpr std::uint64_t kMaxFrameSeconds = 1;
// A frame count (look-ahead, look-back window, analysis window, enrollment
// input) times the FFT size spans at most one minute at the model's rate.
inline constexpr std::uint64_t kMaxWindowSeconds = 60;
// Each of the three arenas holds at most 256 MiB.
inline constexpr std::uint64_t kMaxArenaBytes = std::uint64_t{256} << 20;

// Whether `frames` frames of `stft` stay inside the window bound.
constexpr bool frames_within_bounds(const StftConfig& stft, std::uint64_t frames) noexcept {
  const std::uint64_t limit = kMaxWindowSeconds * stft.sample_rate;
  return stft.fft_size == 0 || frames <= limit / stft.fft_size;
}

}  // namespace nuv
