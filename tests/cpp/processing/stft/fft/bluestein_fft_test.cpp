#include "processing/stft/fft/bluestein_fft.h"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "processing/stft/fft/fft_kernels.h"
#include "processing/stft/fft/reference_dft.h"

namespace nuv::fft {
namespace {

// Bluestein serves any length, not only those the plan hands it: all small
// lengths, primes on both sides of the generic-radix limit, and in-place use,
// in each kernel.
TEST(BluesteinFft, AnyLengthMatchesTheDefinitionInPlace) {
  std::vector<std::size_t> lengths;
  for (std::size_t n = 1; n <= 70; ++n) lengths.push_back(n);
  for (std::size_t n : {127, 131, 257, 1009, 2017}) lengths.push_back(n);
  for (const FftKernel kernel : test::supported_fft_kernels()) {
    for (std::size_t n : lengths) {
      const BluesteinFft fft(n, kernel);
      EXPECT_GE(fft.padded_size(), 2 * n - 1);
      const std::vector<float> re = test::random_signal(n, unsigned(n) + 5);
      const std::vector<float> im = test::random_signal(n, unsigned(n) + 6);
      std::vector<Complex> data(n), scratch(fft.scratch_size());
      std::vector<std::complex<double>> xd(n);
      double norm = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        data[j] = {re[j], im[j]};
        xd[j] = {re[j], im[j]};
        norm += std::norm(xd[j]);
      }
      fft.forward(data.data(), data.data(), scratch.data());
      const auto want = test::reference_dft(xd, -1);
      EXPECT_LT(test::max_error(data, want) / std::sqrt(norm), 2e-6) << test::kernel_name(kernel) << " n=" << n;
    }
  }
}

}  // namespace
}  // namespace nuv::fft
