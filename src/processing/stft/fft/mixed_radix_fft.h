#pragma once

#include <cstddef>
#include <vector>

#include "processing/stft/fft/complex.h"
#include "processing/stft/fft/fft_kernel.h"

namespace nuv::fft {

// Forward complex DFT X[k] = sum_j x[j] e^(-2 pi i jk/n) by self-sorting
// (Stockham) mixed-radix passes: radix 4, 2, 3, 5 butterflies and a generic odd
// radix up to kMaxGenericRadix. Twiddles are computed in double precision once,
// at construction, with the tables the chosen kernel reads. Execution only
// reads the object and the caller's buffers, so one instance serves any number
// of threads at once.
class MixedRadixFft {
 public:
  // n >= 1 whose prime factors do not exceed kMaxGenericRadix; a kernel this
  // processor supports.
  explicit MixedRadixFft(std::size_t n, FftKernel kernel = default_fft_kernel());

  std::size_t size() const { return n_; }
  FftKernel kernel() const { return kernel_; }

  // x (n values) -> y (n values), with work (n values) as the second ping-pong
  // buffer. The three buffers must not overlap. Allocates nothing.
  void forward(const Complex* x, Complex* y, Complex* work) const;

 private:
  struct Pass {
    std::size_t radix;
    std::size_t m;              // sub-transform length after this pass
    std::size_t stride;         // independent interleaved sequences before this pass
    std::size_t twiddles;       // offset of the pass's (m x (radix - 1)) twiddles
    std::size_t roots;          // offset of the radix's roots of unity (generic radix; all for AVX2)
    std::size_t lane_twiddles;  // AVX2, stride not a multiple of 4: offsets of the
    std::size_t out_index;      // per-vector twiddles and per-value destinations
  };

  std::size_t n_;
  FftKernel kernel_;
  std::vector<Pass> passes_;
  std::vector<Complex> twiddles_;
  std::vector<Complex> roots_;
  std::vector<float> lane_twiddles_;
  std::vector<std::size_t> out_index_;
};

}  // namespace nuv::fft
