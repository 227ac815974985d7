#pragma once

#include <cstddef>

#include "processing/stft/fft/complex.h"

namespace nuv::fft::avx2 {

// One Stockham pass as the AVX2 kernel sees it: it reads element (j + m r) of
// `stride` interleaved sequences and writes element (radix j + k), times the
// twiddle w^(jk), of radix * stride sequences. Four complex values go through
// each butterfly at once, taken along t = stride j + q, where the inputs are
// contiguous for every stride.
struct PassView {
  std::size_t radix;
  std::size_t m;
  std::size_t stride;
  const Complex* twiddles;  // w^(jk) at (radix - 1) j + k - 1
  const Complex* roots;     // e^(-2 pi i k / radix), k < radix
  // When stride is not a multiple of 4, the four values of a block belong to
  // different j: their twiddles per block of four t, as (radix - 1) pairs of
  // 8 floats (real parts, each twice; imaginary parts, each twice), and the
  // output index of each t for k = 0.
  const float* lane_twiddles;
  const std::size_t* out_index;
};

// x -> y, which must not overlap. Callers check fft_kernel_supported(avx2).
void run_pass(const PassView& ps, const Complex* x, Complex* y);

// y[k] = x[k] * w[k] for k < n; x and y may be the same buffer.
void multiply(const Complex* x, const Complex* w, Complex* y, std::size_t n);
// y[k] = conj(x[k] * w[k]) for k < n; x and y may be the same buffer.
void multiply_conjugate(const Complex* x, const Complex* w, Complex* y, std::size_t n);

}  // namespace nuv::fft::avx2
