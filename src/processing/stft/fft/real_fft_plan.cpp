/*
 * Computes the real DFT of length n and its inverse on top of a complex plan of inner length. Odd
 * n runs the full-length complex transform on the samples. Even n packs sample pairs into n/2
 * complex values, transforms them and separates the two half spectra with twiddles e^(-2 pi i
 * k/n). The inverse conjugates and reuses the same forward complex transform, and neither
 * direction divides by n. Scratch is split into packed input, spectrum or signal, and the inner
 * plan's own work area.
 */
#include "processing/stft/fft/real_fft_plan.h"

#include <cmath>
#include <cstring>
#include <numbers>

#include "processing/stft/fft/real_fft_avx2.h"

#include "tensor_engine/fatal_error.h"

namespace nuv::fft {
namespace {

std::size_t inner_length(std::size_t n) {
  if (n == 0) fatal("fft length must be >= 1");
  return n % 2 == 0 ? n / 2 : n;
}

}  // namespace

RealFftPlan::RealFftPlan(std::size_t n, FftKernel kernel) : n_(n), inner_n_(inner_length(n)), inner_(inner_n_, kernel) {
  if (n % 2 == 0) {
    twiddles_.resize(n / 2 + 1);
    for (std::size_t k = 0; k <= n / 2; ++k) {
      const double angle = -2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
      twiddles_[k] = {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
    }
  }
}

std::size_t RealFftPlan::scratch_size() const { return 2 * inner_n_ + inner_.raw_scratch_size(); }

void RealFftPlan::forward(std::span<const float> in, std::span<Complex> out, std::span<Complex> scratch) const {
  if (in.size() != n_ || out.size() != bins()) fatal("fft buffer length does not match the plan");
  if (scratch.size() < scratch_size()) fatal("fft scratch buffer too small");
  Complex* packed = scratch.data();
  Complex* spectrum = packed + inner_n_;
  Complex* work = spectrum + inner_n_;
  const float* x = in.data();
  Complex* y = out.data();

  if (n_ % 2 != 0) {
    for (std::size_t j = 0; j < n_; ++j) packed[j] = {x[j], 0.0f};
    inner_.forward_raw(packed, spectrum, work);
    for (std::size_t k = 0; k < bins(); ++k) y[k] = spectrum[k];
    return;
  }

  // Even samples as real parts, odd samples as imaginary parts: Z = E + i O,
  // where E and O are the half-length spectra of the even and odd samples.
  const std::size_t h = inner_n_;
  // Copying the n floats as h complex values puts x[2j] in the real part and x[2j+1] in the
  // imaginary part of packed[j].
  std::memcpy(packed, x, h * sizeof(Complex));
  inner_.forward_raw(packed, spectrum, work);
  const Complex* z = spectrum;
  // E[0] and O[0] are real, so bin 0 is their sum and bin h is their difference.
  y[0] = {z[0].re + z[0].im, 0.0f};
  y[h] = {z[0].re - z[0].im, 0.0f};
  if (kernel() == FftKernel::avx2) {
    avx2::split_spectrum(z, twiddles_.data(), y, h);
    return;
  }
  for (std::size_t k = 1; k < h; ++k) {
    const Complex a = z[k];
    const Complex b = conj(z[h - k]);
    const Complex even = (a + b) * 0.5f;
    const Complex diff = (a - b) * 0.5f;
    const Complex odd{diff.im, -diff.re};  // (a - b) / 2i
    y[k] = even + twiddles_[k] * odd;
  }
}

void RealFftPlan::inverse(std::span<const Complex> in, std::span<float> out, std::span<Complex> scratch) const {
  if (in.size() != bins() || out.size() != n_) fatal("fft buffer length does not match the plan");
  if (scratch.size() < scratch_size()) fatal("fft scratch buffer too small");
  Complex* packed = scratch.data();
  Complex* signal = packed + inner_n_;
  Complex* work = signal + inner_n_;
  const Complex* y = in.data();
  float* x = out.data();

  // The inverse runs as the forward transform of the conjugate:
  // inverse(Y) = conj(forward(conj(Y))).
  if (n_ % 2 != 0) {
    const std::size_t b = bins();
    packed[0] = {y[0].re, 0.0f};
    for (std::size_t k = 1; k < b; ++k) {
      packed[k] = conj(y[k]);
      // The bins above bins() come from the symmetry Y[n-k] = conj Y[k], so packed holds the
      // conjugate of the full spectrum.
      packed[n_ - k] = y[k];
    }
    inner_.forward_raw(packed, signal, work);
    for (std::size_t j = 0; j < n_; ++j) x[j] = signal[j].re;
    return;
  }

  // Rebuild Z = 2E + 2i O of the half-length transform from the bins; its
  // inverse is n/2 * 2 (even + i odd samples) = n x.
  const std::size_t h = inner_n_;
  const bool wide = kernel() == FftKernel::avx2;
  // Under AVX2 only k = 0 runs here, and merge_spectrum fills k = 1 .. h-1. At k = 0 the imaginary
  // parts of y[0] and y[h] are dropped, since those bins of a real signal are real.
  for (std::size_t k = 0; k < (wide ? 1 : h); ++k) {
    Complex a = y[k];
    Complex b = conj(y[h - k]);
    if (k == 0) {
      a.im = 0.0f;
      b.im = 0.0f;
    }
    const Complex even = a + b;
    const Complex odd = (a - b) * conj(twiddles_[k]);
    const Complex z{even.re - odd.im, even.im + odd.re};  // even + i odd
    packed[k] = conj(z);
  }
  if (wide) avx2::merge_spectrum(y, twiddles_.data(), packed, h);
  inner_.forward_raw(packed, signal, work);
  for (std::size_t j = 0; j < h; ++j) {
    x[2 * j] = signal[j].re;
    // Negating the imaginary part applies the outer conjugation of the inverse identity.
    x[2 * j + 1] = -signal[j].im;
  }
}

}  // namespace nuv::fft
