#pragma once

#include <cstddef>

#include "processing/stft/fft/complex.h"

namespace nuv::fft::avx2 {

// The AVX2 kernel's steps between an even real transform of length 2h and its
// complex transform of length h; callers check fft_kernel_supported(avx2).
// twiddles[k] = e^(-2 pi i k / 2h).

// Forward, bins 1 .. h-1 from the spectrum z of the packed sample pairs:
// y[k] = (z[k] + conj z[h-k]) / 2 + twiddles[k] (z[k] - conj z[h-k]) / 2i.
void split_spectrum(const Complex* z, const Complex* twiddles, Complex* y, std::size_t h);

// Inverse, packed values 1 .. h-1 from the bins y (h + 1 values): the
// conjugate of (a + b) + i (a - b) conj(twiddles[k]), a = y[k], b = conj y[h-k].
void merge_spectrum(const Complex* y, const Complex* twiddles, Complex* packed, std::size_t h);

}  // namespace nuv::fft::avx2
