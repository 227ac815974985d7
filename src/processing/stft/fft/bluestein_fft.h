#pragma once

#include <cstddef>
#include <vector>

#include "processing/stft/fft/complex.h"
#include "processing/stft/fft/fft_kernel.h"
#include "processing/stft/fft/mixed_radix_fft.h"

namespace nuv::fft {

// Forward complex DFT of any length n as a circular convolution with a chirp
// (Bluestein's algorithm), done by two transforms of a padded length M >= 2n - 1
// whose prime factors are 2, 3 and 5 (bluestein_padded_size). The chirp and the transform of its
// conjugate are computed once, at construction; execution only reads them.
class BluesteinFft {
 public:
  explicit BluesteinFft(std::size_t n, FftKernel kernel = default_fft_kernel());

  std::size_t size() const { return n_; }
  std::size_t padded_size() const { return inner_.size(); }

  // Complex values of scratch forward() needs.
  std::size_t scratch_size() const { return 3 * inner_.size(); }

  // x (n values) -> y (n values); x and y may be the same buffer but must not
  // overlap scratch. Allocates nothing.
  void forward(const Complex* x, Complex* y, Complex* scratch) const;

 private:
  std::size_t n_;
  MixedRadixFft inner_;
  std::vector<Complex> chirp_;            // e^(-i pi j^2 / n), j < n
  std::vector<Complex> chirp_conj_;       // its conjugate
  std::vector<Complex> kernel_spectrum_;  // DFT of conj(chirp), wrapped, divided by M
};

}  // namespace nuv::fft
