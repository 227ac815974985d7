#pragma once

// The model spectrum of one frame straight from the definitions (Hann window, DFT), in
// double precision: the reference for the transform and for the windows built from it.

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <vector>

namespace nuv::test {

// Periodic or symmetric Hann of width w centred in n, from its definition.
inline std::vector<double> reference_hann(std::size_t n, std::size_t w, bool symmetric) {
  std::vector<double> window(n, 0.0);
  const std::size_t offset = (n - w) / 2;
  for (std::size_t i = 0; i < w; ++i) {
    const double d = w == 1 ? 1.0 : double(symmetric ? w - 1 : w);
    const double theta = 2.0 * std::numbers::pi * double(i) / d;
    window[offset + i] = w == 1 ? 1.0 : 0.5 - 0.5 * std::cos(theta);
  }
  return window;
}

// rfft(frame x window) x (base N / N) from the definition, truncated or
// zero-filled to model_bins.
inline std::vector<std::complex<double>> reference_model_spectrum(const std::vector<float>& frame,
                                                                  const std::vector<double>& window,
                                                                  std::size_t base_fft, std::size_t model_bins) {
  const std::size_t n = frame.size();
  const std::size_t bins = n / 2 + 1;
  std::vector<std::complex<double>> out(model_bins, 0.0);
  for (std::size_t k = 0; k < std::min(bins, model_bins); ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double angle = -2.0 * std::numbers::pi * double((j * k) % n) / double(n);
      sum += double(frame[j]) * window[j] * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    out[k] = sum * (double(base_fft) / double(n));
  }
  return out;
}

}  // namespace nuv::test
