#pragma once

#include <cstddef>

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Cuts a magnitude spectrogram of `frames` frames into segments of L frames whose
// starts lie H frames apart, transposed to frequency × time.
struct SpectrogramSegmenter {
  std::size_t segment_frames = 0;  // L
  std::size_t segment_hop = 0;     // H

  // The number of segments S: 1 when frames ≤ L, else 1 + ⌈(frames − L) / H⌉, so the
  // last segment reaches the last frame. Fatal: H = 0 with frames > L ("attempt to
  // divide by zero"), and a count that overflows.
  [[nodiscard]] std::size_t segment_count(std::size_t frames) const;

  // The first frame of segment s (s · H, checked) and how many frames of the
  // spectrogram it holds: min(L, frames − start), or 0 when start ≥ frames.
  [[nodiscard]] std::size_t segment_start(std::size_t s) const;
  [[nodiscard]] std::size_t valid_frames(std::size_t s, std::size_t frames) const;

  // Writes segment s of `spectrogram` [.., .., frames, F] (contiguous, frame-major)
  // into `segment` [1, 1, F, L]: element (f, t) is spectrogram frame start + t, bin
  // f, for t below the valid frames, and 0 after them.
  void fill(const Tensor& spectrogram, std::size_t s, Tensor& segment) const;
};

}  // namespace nuv
