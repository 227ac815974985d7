/*
 * Builds a complex DFT plan of one fixed length, choosing Bluestein or mixed-radix once in the
 * constructor. The checked span entry points validate buffer lengths, then dispatch through
 * forward_raw. The inverse is derived from the forward transform by conjugation, so it needs n
 * scratch values beyond the raw transform's.
 */
#include "processing/stft/fft/complex_fft_plan.h"

#include "processing/stft/fft/fft_factors.h"
#include "tensor_engine/fatal_error.h"

namespace nuv::fft {

ComplexFftPlan::ComplexFftPlan(std::size_t n, FftKernel kernel) : n_(n), kernel_(kernel) {
  if (n == 0) fatal("fft length must be >= 1");
  if (!fft_kernel_supported(kernel)) fatal("fft kernel not supported by this processor");
  // Exactly one of the two optionals is engaged, which is what forward_raw's dispatch relies on.
  if (prefers_bluestein(n)) {
    bluestein_.emplace(n, kernel);
  } else {
    mixed_radix_.emplace(n, kernel);
  }
}

// Mixed-radix needs n scratch values; Bluestein needs three padded lengths.
std::size_t ComplexFftPlan::raw_scratch_size() const { return bluestein_ ? bluestein_->scratch_size() : n_; }

void ComplexFftPlan::check(std::size_t in, std::size_t out, std::size_t scratch) const {
  if (in != n_ || out != n_) fatal("fft buffer length does not match the plan");
  if (scratch < scratch_size()) fatal("fft scratch buffer too small");
}

void ComplexFftPlan::forward_raw(const Complex* in, Complex* out, Complex* scratch) const {
  if (bluestein_) {
    bluestein_->forward(in, out, scratch);
  } else {
    mixed_radix_->forward(in, out, scratch);
  }
}

void ComplexFftPlan::forward(std::span<const Complex> in, std::span<Complex> out, std::span<Complex> scratch) const {
  check(in.size(), out.size(), scratch.size());
  forward_raw(in.data(), out.data(), scratch.data());
}

void ComplexFftPlan::inverse(std::span<const Complex> in, std::span<Complex> out, std::span<Complex> scratch) const {
  check(in.size(), out.size(), scratch.size());
  // inverse(X) = conj(forward(conj(X))), with the conjugated input staged in out.
  for (std::size_t k = 0; k < n_; ++k) out[k] = conj(in[k]);
  // The first n scratch values receive the forward result and the rest serve as raw scratch. For
  // example, for n = 8 with mixed-radix, the layout is 0..7 staged and 8..15 work, matching
  // scratch_size() = 16.
  Complex* staged = scratch.data();
  forward_raw(out.data(), staged, scratch.data() + n_);
  // The second conjugation completes the unnormalised inverse; there is no 1/n scaling.
  for (std::size_t k = 0; k < n_; ++k) out[k] = conj(staged[k]);
}

}  // namespace nuv::fft
