#include "processing/stft/fft/bluestein_fft.h"

#include <cmath>
#include <cstdint>
#include <numbers>

#include "processing/stft/fft/fft_factors.h"
#include "processing/stft/fft/mixed_radix_avx2.h"

namespace nuv::fft {

BluesteinFft::BluesteinFft(std::size_t n, FftKernel kernel)
    : n_(n), inner_(bluestein_padded_size(n), kernel), chirp_(n), chirp_conj_(n), kernel_spectrum_(inner_.size()) {
  // jk = (j^2 + k^2 - (k - j)^2) / 2, so e^(-2 pi i jk/n) = c[j] c[k] conj(c[k - j])
  // with c[j] = e^(-i pi j^2 / n). j^2 is reduced modulo 2n in integers, which
  // keeps the angle exact for every length.
  const std::uint64_t period = 2 * static_cast<std::uint64_t>(n);
  for (std::size_t j = 0; j < n; ++j) {
    const std::uint64_t jj = (static_cast<std::uint64_t>(j) * j) % period;
    const double angle = -std::numbers::pi * static_cast<double>(jj) / static_cast<double>(n);
    chirp_[j] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    chirp_conj_[j] = conj(chirp_[j]);
  }

  const std::size_t m = inner_.size();
  std::vector<Complex> chirp_kernel(m, Complex{0, 0});
  std::vector<Complex> work(m);
  chirp_kernel[0] = conj(chirp_[0]);
  for (std::size_t j = 1; j < n; ++j) {
    chirp_kernel[j] = conj(chirp_[j]);
    chirp_kernel[m - j] = conj(chirp_[j]);
  }
  inner_.forward(chirp_kernel.data(), kernel_spectrum_.data(), work.data());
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
  const bool wide = inner_.kernel() == FftKernel::avx2;
  if (wide) {
    avx2::multiply(x, chirp_.data(), a, n_);
  } else {
    for (std::size_t j = 0; j < n_; ++j) a[j] = x[j] * chirp_[j];
  }
  for (std::size_t j = n_; j < m; ++j) a[j] = Complex{0, 0};
  inner_.forward(a, b, work);
  // conj(A K): the next forward transform then yields conj of the inverse.
  if (wide) {
    avx2::multiply_conjugate(b, kernel_spectrum_.data(), b, m);
  } else {
    for (std::size_t k = 0; k < m; ++k) b[k] = conj(b[k] * kernel_spectrum_[k]);
  }
  inner_.forward(b, a, work);
  // conj(a) chirp = conj(a conj(chirp))
  if (wide) {
    avx2::multiply_conjugate(a, chirp_conj_.data(), y, n_);
  } else {
    for (std::size_t k = 0; k < n_; ++k) y[k] = conj(a[k] * chirp_conj_[k]);
  }
}

}  // namespace nuv::fft
