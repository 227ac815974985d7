#pragma once

#include <cstddef>
#include <optional>
#include <span>

#include "processing/stft/fft/bluestein_fft.h"
#include "processing/stft/fft/complex.h"
#include "processing/stft/fft/fft_kernel.h"
#include "processing/stft/fft/mixed_radix_fft.h"

namespace nuv::fft {

// Unnormalised complex DFT of one length n >= 1:
//   forward X[k] = sum_j x[j] e^(-2 pi i jk/n),
//   inverse x[j] = sum_k X[k] e^(+2 pi i jk/n), so inverse(forward(x)) = n x.
// Mixed-radix passes serve lengths with small prime factors, Bluestein's
// algorithm lengths with large ones; the choice is made once, here.
// A plan is immutable after construction: any number of threads may run it at
// once, each with its own scratch. Running allocates, locks and waits on nothing.
class ComplexFftPlan {
 public:
  // The kernel must be one this processor supports (fft_kernel_supported).
  explicit ComplexFftPlan(std::size_t n, FftKernel kernel = default_fft_kernel());

  std::size_t size() const { return n_; }
  // Complex values of scratch forward() and inverse() need.
  std::size_t scratch_size() const { return raw_scratch_size() + n_; }
  bool uses_bluestein() const { return bluestein_.has_value(); }
  FftKernel kernel() const { return kernel_; }

  // in and out hold n values and must not overlap each other or scratch.
  // A wrong length is a programming error (FatalError).
  void forward(std::span<const Complex> in, std::span<Complex> out, std::span<Complex> scratch) const;
  void inverse(std::span<const Complex> in, std::span<Complex> out, std::span<Complex> scratch) const;

  // Unchecked forward transform for the real-input plans, which size their
  // buffers once: raw_scratch_size() values of scratch, no overlap allowed.
  std::size_t raw_scratch_size() const;
  void forward_raw(const Complex* in, Complex* out, Complex* scratch) const;

 private:
  void check(std::size_t in, std::size_t out, std::size_t scratch) const;

  std::size_t n_;
  FftKernel kernel_;
  std::optional<MixedRadixFft> mixed_radix_;
  std::optional<BluesteinFft> bluestein_;
};

}  // namespace nuv::fft
