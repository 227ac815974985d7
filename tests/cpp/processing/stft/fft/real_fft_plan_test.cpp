/*
 * Tests a real-input FFT plan against a double-precision DFT taken from the definition, in every
 * kernel the machine supports. Each test builds a plan of length n, sizes the spectrum to
 * plan.bins() and the scratch to plan.scratch_size(), and passes those buffers to forward and
 * inverse. The tests check accuracy relative to the signal's norm, that the inverse returns n
 * times the input, that it disregards imaginary parts a real signal cannot have, that neither
 * transform allocates, and that wrong lengths raise FatalError.
 */
#include "processing/stft/fft/real_fft_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "processing/stft/fft/fft_kernels.h"
#include "processing/stft/fft/reference_dft.h"
#include "support/allocation_counter.h"
#include "tensor_engine/fatal_error.h"

namespace nuv::fft {
namespace {

// Lengths 1 to 130 cover every small case, odd and even; the listed larger ones add powers of two,
// primes such as 1009 and 3833, and composites such as 1411 = 17 x 83 and 2018 = 2 x 1009.
std::vector<std::size_t> test_lengths() {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 130; ++n) lengths.push_back(n);
  for (std::size_t n : {160, 256, 320, 400, 441, 480, 512, 882, 960, 1009, 1411, 1764, 2018, 3833, 3840}) {
    lengths.push_back(n);
  }
  return lengths;
}

// Every small length and the lengths the virtual rate produces, against the
// definition, in each kernel; the full sweep against NumPy lives in the Python
// tests.
TEST(RealFftPlan, ForwardAndInverseMatchTheDefinition) {
  for (const FftKernel kernel : test::supported_fft_kernels()) {
    for (std::size_t n : test_lengths()) {
      const RealFftPlan plan(n, kernel);
      ASSERT_EQ(plan.kernel(), kernel);
      // A real signal of length n has n/2 + 1 independent bins, DC up to Nyquist or just below it:
      // n = 7 gives 4, n = 8 gives 5.
      const std::size_t bins = n / 2 + 1;
      ASSERT_EQ(plan.bins(), bins);
      // Seeding with n gives each length its own signal, the same on every run.
      const std::vector<float> x = test::random_signal(n, static_cast<unsigned>(n));
      std::vector<std::complex<double>> xd(x.begin(), x.end());
      const std::vector<std::complex<double>> want = test::reference_dft(xd, -1);
      double norm = 0.0;
      // The error is divided by the signal's L2 norm so that one relative tolerance serves every
      // length.
      for (float v : x) norm += double(v) * v;
      norm = std::sqrt(norm);

      std::vector<Complex> spectrum(bins), scratch(plan.scratch_size());
      plan.forward(x, spectrum, scratch);
      EXPECT_LT(test::max_error(spectrum, want) / norm, 2e-6) << test::kernel_name(kernel) << " forward n=" << n;

      // Inverse of the exact spectrum: n x.
      std::vector<Complex> exact(bins);
      for (std::size_t k = 0; k < bins; ++k) {
        // Rounding the exact double spectrum to float keeps the inverse check free of the forward
        // transform's own error.
        exact[k] = {float(want[k].real()), float(want[k].imag())};
      }
      std::vector<float> back(n);
      plan.inverse(exact, back, scratch);
      double worst = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        const double error = std::abs(back[j] - double(n) * x[j]);
        // std::max would quietly drop a NaN because every comparison with it is false; mapping NaN
        // to infinity makes the expectation fail.
        worst = std::isnan(error) ? INFINITY : std::max(worst, error);
      }
      // The inverse is unnormalised, so the error is measured against n times the norm.
      EXPECT_LT(worst / (double(n) * norm), 2e-6) << test::kernel_name(kernel) << " inverse n=" << n;
    }
  }
}

// For a real signal bin 0 is real and, for even n, so is bin n/2; junk in their imaginary parts
// must not change a single output bit.
TEST(RealFftPlan, InverseIgnoresImaginaryPartsThatARealSignalCannotHave) {
  for (const FftKernel kernel : test::supported_fft_kernels()) {
    for (std::size_t n : {1, 2, 7, 8, 441, 960}) {
      const RealFftPlan plan(n, kernel);
      std::vector<Complex> spectrum(plan.bins()), scratch(plan.scratch_size());
      const std::vector<float> x = test::random_signal(n, 7);
      plan.forward(x, spectrum, scratch);
      std::vector<float> clean(n), dirty(n);
      plan.inverse(spectrum, clean, scratch);
      spectrum[0].im = 5.0f;
      // Only for even n is bin n/2 the Nyquist bin; for odd n such as 7, bin 3 is an ordinary
      // complex bin whose imaginary part is signal.
      if (n % 2 == 0) spectrum[n / 2].im = -3.0f;
      plan.inverse(spectrum, dirty, scratch);
      EXPECT_EQ(clean, dirty) << test::kernel_name(kernel) << " n=" << n;
    }
  }
}

TEST(RealFftPlan, TransformsAllocateNothing) {
  for (const FftKernel kernel : test::supported_fft_kernels()) {
    for (std::size_t n : {441, 960, 1009, 3833}) {
      const RealFftPlan plan(n, kernel);
      std::vector<Complex> spectrum(plan.bins()), scratch(plan.scratch_size());
      std::vector<float> x = test::random_signal(n, 3), back(n);
      // Created after the plan and every buffer, so the count covers just the two transforms.
      nuv::testing::AllocationScope counter;
      plan.forward(x, spectrum, scratch);
      plan.inverse(spectrum, back, scratch);
      EXPECT_EQ(counter.allocations(), 0u) << test::kernel_name(kernel) << " n=" << n;
    }
  }
}

TEST(RealFftPlan, WrongLengthsAreProgrammingErrors) {
  // A zero length is rejected when the plan is built.
  EXPECT_THROW(RealFftPlan(0), FatalError);
  const RealFftPlan plan(10);
  std::vector<float> x(10);
  std::vector<Complex> spectrum(6), scratch(plan.scratch_size());
  // first(9) gives a signal one sample short and first(5) a spectrum one bin short of 6 = 10/2 +
  // 1.
  EXPECT_THROW(plan.forward(std::span<const float>(x).first(9), spectrum, scratch), FatalError);
  EXPECT_THROW(plan.inverse(std::span<const Complex>(spectrum).first(5), x, scratch), FatalError);
  // Scratch one element short of scratch_size() must fail as well.
  scratch.pop_back();
  EXPECT_THROW(plan.forward(x, spectrum, scratch), FatalError);
}

}  // namespace
}  // namespace nuv::fft
