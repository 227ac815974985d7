/*
 * Compares ComplexFftPlan's forward and inverse transforms with a double-precision reference DFT
 * (sign -1 and +1), over many lengths and every supported kernel. It also checks which lengths
 * switch to Bluestein, and that a zero length or undersized buffers throw FatalError.
 */
#include "processing/stft/fft/complex_fft_plan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <vector>

#include "processing/stft/fft/fft_kernels.h"
#include "processing/stft/fft/reference_dft.h"
#include "tensor_engine/fatal_error.h"

namespace nuv::fft {
namespace {

using test::reference_dft;

std::vector<Complex> random_complex(std::size_t n, unsigned seed) {
  const std::vector<float> re = test::random_signal(n, seed);
  // The imaginary parts draw from a separate seed, so they do not follow the real parts.
  const std::vector<float> im = test::random_signal(n, seed + 1000);
  std::vector<Complex> x(n);
  for (std::size_t j = 0; j < n; ++j) x[j] = {re[j], im[j]};
  return x;
}

// Largest error over the outputs, divided by the input's norm.
double relative_error(const std::vector<Complex>& got, const std::vector<std::complex<double>>& want,
                      const std::vector<Complex>& input) {
  // The squared magnitudes are summed in double. Dividing by their square root scales the error by
  // the input's size, so one 2e-6 bound serves every length.
  double norm = 0.0;
  for (const Complex& v : input) norm += double(v.re) * v.re + double(v.im) * v.im;
  return test::max_error(got, want) / std::sqrt(norm);
}

// Lengths that reach every pass: each butterfly with and without twiddles,
// generic odd radices, and Bluestein for large prime factors, in each kernel.
TEST(ComplexFftPlan, ForwardAndInverseMatchTheDefinition) {
  // For example, 960 = 4*4*4*3*5 and 441 = 3*3*7*7. 1009 is prime, and 2*1009 and 3*257 mix small
  // radices with a large prime factor.
  const std::size_t lengths[] = {1,   2,   3,   4,   5,   6,   7,   8,    9,    11,   12,       13,      15,
                                 16,  25,  27,  32,  49,  60,  64,  77,   97,   120,  121,      127,     128,
                                 169, 210, 240, 241, 441, 480, 960, 1009, 1024, 1920, 2 * 1009, 3 * 257, 3833};
  for (const FftKernel kernel : test::supported_fft_kernels()) {
    for (std::size_t n : lengths) {
      const ComplexFftPlan plan(n, kernel);
      ASSERT_EQ(plan.kernel(), kernel);
      const std::vector<Complex> x = random_complex(n, static_cast<unsigned>(n));
      std::vector<std::complex<double>> xd(n);
      for (std::size_t j = 0; j < n; ++j) xd[j] = {x[j].re, x[j].im};
      // One scratch buffer of plan.scratch_size() serves both directions.
      std::vector<Complex> y(n), scratch(plan.scratch_size());

      plan.forward(x, y, scratch);
      EXPECT_LT(relative_error(y, reference_dft(xd, -1), x), 2e-6) << test::kernel_name(kernel) << " forward n=" << n;
      plan.inverse(x, y, scratch);
      EXPECT_LT(relative_error(y, reference_dft(xd, +1), x), 2e-6) << test::kernel_name(kernel) << " inverse n=" << n;
    }
  }
}

TEST(ComplexFftPlan, BluesteinOnlyForLargePrimeFactors) {
  EXPECT_FALSE(ComplexFftPlan(960).uses_bluestein());
  EXPECT_FALSE(ComplexFftPlan(441).uses_bluestein());
  // 13 is handled by direct factors, while 1009 and 3833 go through Bluestein.
  EXPECT_FALSE(ComplexFftPlan(13).uses_bluestein());
  EXPECT_TRUE(ComplexFftPlan(1009).uses_bluestein());
  EXPECT_TRUE(ComplexFftPlan(3833).uses_bluestein());
}

TEST(ComplexFftPlan, WrongLengthsAreProgrammingErrors) {
  EXPECT_THROW(ComplexFftPlan(0), FatalError);
  const ComplexFftPlan plan(8);
  // An output one element short must throw; after that, scratch one element short must throw.
  std::vector<Complex> x(8), y(7), scratch(plan.scratch_size());
  EXPECT_THROW(plan.forward(x, y, scratch), FatalError);
  y.resize(8);
  scratch.resize(plan.scratch_size() - 1);
  EXPECT_THROW(plan.inverse(x, y, scratch), FatalError);
}

}  // namespace
}  // namespace nuv::fft
