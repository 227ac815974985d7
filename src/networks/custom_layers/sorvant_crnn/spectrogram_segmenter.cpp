/*
 * Works out how a spectrogram is split into overlapping segments and copies one segment at a time.
 * Each copy is transposed from frame-major to bin-major and zero-padded past the last frame.
 */
#include "networks/custom_layers/sorvant_crnn/spectrogram_segmenter.h"

#include <algorithm>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv {

std::size_t SpectrogramSegmenter::segment_count(std::size_t frames) const {
  if (frames <= segment_frames) return 1;
  if (segment_hop == 0) fatal("attempt to divide by zero");
  const std::size_t beyond = frames - segment_frames;
  // With L = 40 and H = 20, 100 frames give whole = 3 and no remainder, so there are 4 segments
  // starting at 0 through 60. With 105 frames a fifth segment is added, starting at 80.
  const std::size_t whole = beyond / segment_hop;
  return checked_add(whole + 1, beyond % segment_hop != 0 ? 1 : 0);
}

std::size_t SpectrogramSegmenter::segment_start(std::size_t s) const { return checked_mul(s, segment_hop); }

std::size_t SpectrogramSegmenter::valid_frames(std::size_t s, std::size_t frames) const {
  const std::size_t start = segment_start(s);
  return start >= frames ? 0 : std::min(segment_frames, frames - start);
}

void SpectrogramSegmenter::fill(const Tensor& spectrogram, std::size_t s, Tensor& segment) const {
  const std::size_t frames = spectrogram.extent(spectrogram.rank() - 2);
  const std::size_t bins = spectrogram.extent(spectrogram.rank() - 1);
  const std::size_t length = segment_frames;
  if (!spectrogram.is_contiguous() || !segment.is_contiguous() || segment.element_count() != bins * length) {
    fatal("a spectrogram segment does not fit its spectrogram");
  }
  const std::size_t start = segment_start(s);
  const std::size_t valid = valid_frames(s, frames);
  // When the segment starts past the spectrogram, no source is read and every row is filled with
  // zeros only.
  const float* source = valid > 0 ? spectrogram.data() + start * bins : nullptr;
  float* out = segment.data();
  for (std::size_t f = 0; f < bins; ++f) {
    float* row = out + f * length;
    // Source frame start + t, bin f sits at t · F + f counted from the segment's first frame.
    for (std::size_t t = 0; t < valid; ++t) row[t] = source[t * bins + f];
    std::fill(row + valid, row + length, 0.0f);
  }
}

}  // namespace nuv
