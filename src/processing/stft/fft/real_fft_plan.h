#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "processing/stft/fft/complex.h"
#include "processing/stft/fft/complex_fft_plan.h"
#include "processing/stft/fft/fft_kernel.h"

namespace nuv::fft {

// Real-input transforms of one length n >= 1, with B = n / 2 + 1 bins:
//   forward  X[k] = sum_j x[j] e^(-2 pi i jk/n), k < B (unnormalised);
//   inverse  x[j] = sum_k Y[k] e^(+2 pi i jk/n) over the Hermitian extension
//            Y[n - k] = conj(Y[k]), so inverse(forward(x)) = n x.
// The inverse ignores the imaginary part of bin 0 and, for even n, of bin n/2,
// as those cannot exist in the spectrum of a real signal.
// Even n runs one complex transform of n/2 points on the sample pairs; odd n
// one complex transform of n points.
// A plan is immutable after construction: any number of threads may run it at
// once, each with its own scratch. Running allocates, locks and waits on nothing.
class RealFftPlan {
 public:
  // The kernel must be one this processor supports (fft_kernel_supported).
  explicit RealFftPlan(std::size_t n, FftKernel kernel = default_fft_kernel());

  std::size_t size() const { return n_; }
  std::size_t bins() const { return n_ / 2 + 1; }
  FftKernel kernel() const { return inner_.kernel(); }
  // Complex values of scratch forward() and inverse() need.
  std::size_t scratch_size() const;

  // in: n samples, out: bins() values; scratch must not overlap either.
  // A wrong length is a programming error (FatalError).
  void forward(std::span<const float> in, std::span<Complex> out, std::span<Complex> scratch) const;
  // in: bins() values, out: n samples; scratch must not overlap either.
  void inverse(std::span<const Complex> in, std::span<float> out, std::span<Complex> scratch) const;

 private:
  std::size_t n_;
  std::size_t inner_n_;  // n / 2 for even n, n for odd n
  ComplexFftPlan inner_;
  std::vector<Complex> twiddles_;  // e^(-2 pi i k/n), k <= n/2, even n only
};

}  // namespace nuv::fft
