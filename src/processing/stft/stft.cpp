#include "processing/stft/stft.h"

#include <algorithm>

#include "processing/stft/fft/fft_plan_cache.h"
#include "processing/stft/sample_loops.h"
#include "processing/stft/window.h"
#include "tensor_engine/fatal_error.h"

namespace nuv {

using fft::Complex;

Stft stft_new(const StftWindowConfig& window, std::uint32_t rate, std::uint32_t base_rate) {
  Stft stft;
  stft.sizes_ = virtual_rate_sizes(window, rate, base_rate);
  const std::size_t n = stft.sizes_.fft_size;
  const std::size_t h = stft.sizes_.hop_size;
  const std::size_t b = stft.sizes_.bins;

  stft.analysis_window_ = make_window(n, stft.sizes_.window_size, window.kind, window.symmetric);
  stft.plan_ = fft::shared_real_fft_plan(n);
  stft.loops_ = &sample_loops(stft.plan_->kernel());
  stft.scratch_.assign(stft.plan_->scratch_size(), Complex{0, 0});

  // Weighted overlap-add: dividing the window by the sum S of its squares over
  // each residue class modulo H makes analysis x synthesis add up to 1 at hop
  // H; the 1/N cancels the unnormalised inverse. Positions where S vanishes get
  // weight 0 instead of a division by zero.
  const std::vector<float>& v = stft.analysis_window_;
  std::vector<double> sum_of_squares(h, 0.0);
  for (std::size_t i = 0; i < n; ++i) sum_of_squares[i % h] += double(v[i]) * v[i];
  const float inverse_n = 1.0f / static_cast<float>(n);
  stft.synthesis_window_.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    const auto s = static_cast<float>(sum_of_squares[i % h]);
    stft.synthesis_window_[i] = (s > 1e-10f ? v[i] / s : 0.0f) * inverse_n;
  }

  stft.frame_.assign(n, 0.0f);
  stft.work_.assign(n, 0.0f);
  stft.spectrum_at_rate_.assign(b, Complex{0, 0});
  stft.overlap_.assign(n - h, 0.0f);
  stft.staging_.assign(b, Complex{0, 0});
  return stft;
}

void stft_forward(Stft& stft, std::span<const float> hop, std::span<Complex> spectrum) {
  const VirtualRateSizes& sz = stft.sizes_;
  if (hop.size() != sz.hop_size) fatal("stft_forward: hop length must equal hop_size_at_rate");
  if (spectrum.size() != sz.model_bins) {
    fatal("stft_forward: spectrum length must equal model_bins");
  }
  const std::size_t n = sz.fft_size;
  const std::size_t h = sz.hop_size;

  // The hop overwrites the oldest H samples of the frame's ring, so nothing moves; the
  // window then runs over the ring from its new oldest sample.
  float* frame = stft.frame_.data();
  const std::size_t start = stft.frame_start_;
  const std::size_t first = std::min(h, n - start);
  std::copy_n(hop.data(), first, frame + start);
  std::copy_n(hop.data() + first, h - first, frame);
  const std::size_t oldest = start + h < n ? start + h : start + h - n;
  stft.frame_start_ = oldest;

  const SampleLoops& loops = *stft.loops_;
  const float* window = stft.analysis_window_.data();
  float* work = stft.work_.data();
  loops.multiply(frame + oldest, window, work, n - oldest);
  loops.multiply(frame, window + (n - oldest), work + (n - oldest), oldest);

  // Complex values scale as their two floats.
  float* out = &spectrum.data()->re;
  const float scale = sz.forward_scale;
  if (sz.bins <= sz.model_bins) {
    // At or below the base rate every bin of the rate is a model bin: the transform writes
    // straight into the model spectrum. A scale of exactly 1 (the base rate) leaves it as it
    // is, and the transform never makes a signalling NaN that the product would quiet.
    stft.plan_->forward(stft.work_, spectrum.first(sz.bins), stft.scratch_);
    if (scale != 1.0f) loops.scale(out, scale, out, 2 * sz.bins);
  } else {
    stft.plan_->forward(stft.work_, stft.spectrum_at_rate_, stft.scratch_);
    loops.scale(&stft.spectrum_at_rate_.data()->re, scale, out, 2 * sz.common_bins);
  }
  // The runner may have written the bins above the rate's range on the previous hop.
  std::fill(spectrum.begin() + static_cast<std::ptrdiff_t>(sz.common_bins), spectrum.end(), Complex{0, 0});
}

void stft_inverse(Stft& stft, std::span<const Complex> spectrum, std::span<float> hop) {
  const VirtualRateSizes& sz = stft.sizes_;
  if (spectrum.size() != sz.model_bins) {
    fatal("stft_inverse: spectrum length must equal model_bins");
  }
  if (hop.size() != sz.hop_size) fatal("stft_inverse: hop length must equal hop_size_at_rate");
  const std::size_t n = sz.fft_size;
  const std::size_t h = sz.hop_size;

  // The plan ignores the imaginary parts of bin 0 and, for even N, of the Nyquist bin, which
  // a real signal cannot have; for odd N the last bin lies below Nyquist and keeps its
  // imaginary part. The staging bins above common_bins stay the zeros stft_new put there.
  const SampleLoops& loops = *stft.loops_;
  const float scale = sz.inverse_scale;
  std::span<const Complex> input = spectrum.first(sz.common_bins);
  if (sz.common_bins < sz.bins || scale != 1.0f) {
    loops.scale(&spectrum.data()->re, scale, &stft.staging_.data()->re, 2 * sz.common_bins);
    input = stft.staging_;
  }
  stft.plan_->inverse(input, stft.work_, stft.scratch_);

  // Synthesis window and overlap-add in one pass: the first H samples go out, the other
  // N - H become the pending overlap, each with the old overlap added where it reaches.
  const float* out = stft.work_.data();
  const float* synthesis = stft.synthesis_window_.data();
  float* overlap = stft.overlap_.data();
  float* result = hop.data();
  const std::size_t tail = n - h;
  const std::size_t overlapped = std::min(h, tail);
  loops.multiply_add(out, synthesis, overlap, result, overlapped);
  loops.multiply(out + overlapped, synthesis + overlapped, result + overlapped, h - overlapped);
  // overlap[j] takes sample H + j, reading the old overlap H places ahead of the write.
  const std::size_t carried = tail > h ? tail - h : 0;
  if (carried > 0) loops.multiply_add(out + h, synthesis + h, overlap + h, overlap, carried);
  loops.multiply(out + h + carried, synthesis + h + carried, overlap + carried, tail - carried);
}

void stft_clear_history(Stft& stft) {
  std::fill(stft.frame_.begin(), stft.frame_.end(), 0.0f);
  stft.frame_start_ = 0;
  std::fill(stft.overlap_.begin(), stft.overlap_.end(), 0.0f);
}

}  // namespace nuv
