#include "processing/stft/fft/bluestein_fft.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "processing/stft/fft/fft_factors.h"

namespace nuv::fft {

BluesteinFft::BluesteinFft(std::size_t n)
    : n_(n), inner_(smooth_fft_size(2 * n - 1)), chirp_(n), kernel_spectrum_(inner_.size()) {
  // jk = (j^2 + k^2 - (k - j)^2) / 2, so e^(-2 pi i jk/n) = c[j] c[k] conj(c[k - j])
  // with c[j] = e^(-i pi j^2 / n). j^2 is reduced modulo 2n in integers, which
  // keeps the angle exact for every length.
  const std::uint64_t period = 2 * static_cast<std::uint64_t>(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t jj = (static_cast<std::uint64_t>(j) * j) % period;
    const double angle = -std::numbers::pi * static_cast<double>(jj) / static_cast<double>(n);
    chirp_[j] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
  }

  const std::size_t m = inner_.size();
  std::vector<Complex> kernel(m, Complex{0, 0});
  std::vector<Complex> work(m);
  kernel[0] = conj(chirp_[0]);
  for (std::size_t j = 1; j < n; ++j) {
    kernel[j] = conj(chirp_[j]);
    kernel[m - j] = conj(chirp_[j]);
  }
  inner_.forward(kernel.data(), kernel_spectrum_.data(), work.data());
  // The inverse transform of the product is done as a forward transform of its
  // conjugate, so the spectrum is stored with the 1/M normalisation applied.
  const float scale = 1.0f / static_cast<float>(m);
  for (Complex& value : kernel_spectrum_) value = value * scale;
}

void BluesteinFft::forward(const Complex* x, Complex* y, Complex* scratch) const {
  const std::size_t m = inner_.size();
  Complex* a = scratch;
  Complex* b = scratch + m;
  Complex* work = scratch + 2 * m;
  for (std::size_t j = 0; j < n_; ++j) a[j] = x[j] * chirp_[j];
  for (std::size_t j = n_; j < m; ++j) a[j] = Complex{0, 0};
  inner_.forward(a, b, work);
  // conj(A K): the next forward transform then yields conj of the inverse.
  for (std::size_t k = 0; k < m; ++k) b[k] = conj(b[k] * kernel_spectrum_[k]);
  inner_.forward(b, a, work);
  for (std::size_t k = 0; k < n_; ++k) y[k] = conj(a[k]) * chirp_[k];
}

}  // namespace nuv::fft
