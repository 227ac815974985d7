#include "processing/stft/stft.h"

#include <algorithm>

#include "processing/stft/fft/fft_plan_cache.h"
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

  float* frame = stft.frame_.data();
  std::copy(frame + h, frame + n, frame);  // one overlapping move
  std::copy(hop.begin(), hop.end(), frame + (n - h));

  const float* window = stft.analysis_window_.data();
  float* work = stft.work_.data();
  for (std::size_t i = 0; i < n; ++i) work[i] = frame[i] * window[i];
  stft.plan_->forward(stft.work_, stft.spectrum_at_rate_, stft.scratch_);

  const float scale = sz.forward_scale;
  const Complex* at_rate = stft.spectrum_at_rate_.data();
  Complex* out = spectrum.data();
  for (std::size_t k = 0; k < sz.common_bins; ++k) out[k] = at_rate[k] * scale;
  std::fill(out + sz.common_bins, out + sz.model_bins, Complex{0, 0});
}

void stft_inverse(Stft& stft, std::span<const Complex> spectrum, std::span<float> hop) {
  const VirtualRateSizes& sz = stft.sizes_;
  if (spectrum.size() != sz.model_bins) {
    fatal("stft_inverse: spectrum length must equal model_bins");
  }
  if (hop.size() != sz.hop_size) fatal("stft_inverse: hop length must equal hop_size_at_rate");
  const std::size_t n = sz.fft_size;
  const std::size_t h = sz.hop_size;

  const float scale = sz.inverse_scale;
  Complex* staging = stft.staging_.data();
  for (std::size_t k = 0; k < sz.common_bins; ++k) staging[k] = spectrum[k] * scale;
  std::fill(staging + sz.common_bins, staging + sz.bins, Complex{0, 0});
  // A real signal has no imaginary part at DC, nor at Nyquist when N is even.
  // For odd N the last bin lies below Nyquist and its imaginary part is signal.
  staging[0].im = 0.0f;
  if (n % 2 == 0) staging[sz.bins - 1].im = 0.0f;

  float* out = stft.work_.data();
  stft.plan_->inverse(stft.staging_, stft.work_, stft.scratch_);
  const float* synthesis = stft.synthesis_window_.data();
  for (std::size_t i = 0; i < n; ++i) out[i] *= synthesis[i];
  float* overlap = stft.overlap_.data();
  for (std::size_t i = 0; i < n - h; ++i) out[i] += overlap[i];
  std::copy(out, out + h, hop.begin());
  std::copy(out + h, out + n, overlap);
}

void stft_clear_history(Stft& stft) {
  std::fill(stft.frame_.begin(), stft.frame_.end(), 0.0f);
  std::fill(stft.overlap_.begin(), stft.overlap_.end(), 0.0f);
}

}  // namespace nuv
