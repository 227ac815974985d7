#pragma once

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstddef>
#include <numbers>
#include <random>
#include <span>
#include <vector>

#include "processing/stft/fft/complex.h"

namespace nuv::test {

// The DFT straight from its definition, in double precision, with the angle
// reduced in integers: sum_j x[j] e^(sign 2 pi i jk/n).
inline std::vector<std::complex<double>> reference_dft(const std::vector<std::complex<double>>& x, int sign) {
  const std::size_t n = x.size();
  std::vector<std::complex<double>> out(n);
  for (std::size_t k = 0; k < n; ++k) {
    std::complex<double> sum = 0.0;
    for (std::size_t j = 0; j < n; ++j) {
      const double angle = sign * 2.0 * std::numbers::pi * static_cast<double>((j * k) % n) / static_cast<double>(n);
      sum += x[j] * std::complex<double>(std::cos(angle), std::sin(angle));
    }
    out[k] = sum;
  }
  return out;
}

// Largest distance between our values and the reference's; NaN counts as
// infinitely far.
inline double max_error(std::span<const fft::Complex> got, const std::vector<std::complex<double>>& want) {
  double worst = 0.0;
  for (std::size_t k = 0; k < got.size(); ++k) {
    const double error = std::abs(std::complex<double>(got[k].re, got[k].im) - want[k]);
    worst = std::isnan(error) ? INFINITY : std::max(worst, error);
  }
  return worst;
}

inline std::vector<float> random_signal(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<float> dist(0.0f, 1.0f);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  return x;
}

}  // namespace nuv::test
