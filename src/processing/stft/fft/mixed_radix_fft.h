#pragma once

#include <cstddef>
#include <vector>

#include "processing/stft/fft/complex.h"

namespace nuv::fft {

// Forward complex DFT X[k] = sum_j x[j] e^(-2 pi i jk/n) by self-sorting
// (Stockham) mixed-radix passes: radix 4, 2, 3, 5 butterflies and a generic odd
// radix up to kMaxGenericRadix. Twiddles are computed in double precision once,
// at construction. Execution only reads the object and the caller's buffers,
// so one instance serves any number of threads at once.
class MixedRadixFft {
 public:
  // n >= 1 whose prime factors do not exceed kMaxGenericRadix.
  explicit MixedRadixFft(std::size_t n);

  std::size_t size() const { return n_; }

  // x (n values) -> y (n values), with work (n values) as the second ping-pong
  // buffer. The three buffers must not overlap. Allocates nothing.
  void forward(const Complex* x, Complex* y, Complex* work) const;

 private:
  struct Pass {
    std::size_t radix;
    std::size_t m;       // sub-transform length after this pass
    std::size_t stride;  // independent interleaved sequences before this pass
    std::size_t twiddles;  // offset of the pass's (m x (radix - 1)) twiddles
    std::size_t roots;     // offset of the radix's roots of unity (generic radix)
  };

  std::size_t n_;
  std::vector<Pass> passes_;
  std::vector<Complex> twiddles_;
  std::vector<Complex> roots_;
};

}  // namespace nuv::fft
