#include "processing/stft/fft/mixed_radix_fft.h"

#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "processing/stft/fft/fft_factors.h"
#include "processing/stft/fft/fft_kernels.h"
#include "processing/stft/fft/reference_dft.h"

namespace nuv::fft {
namespace {

// Every length up to 400 whose prime factors the passes take, so every radix
// meets every position (first pass, middle passes, last pass without
// twiddles) and every stride (multiples of 4 or not, with a remainder of
// fewer than four values), in each kernel.
TEST(MixedRadixFft, EveryLengthMatchesTheDefinition) {
  for (const FftKernel kernel : test::supported_fft_kernels()) {
    for (std::size_t n = 1; n <= 400; ++n) {
      const std::vector<std::size_t> radices = fft_radices(n);
      if (!radices.empty() && radices.back() > kMaxGenericRadix) continue;
      const MixedRadixFft fft(n, kernel);
      ASSERT_EQ(fft.kernel(), kernel);
      const std::vector<float> re = test::random_signal(n, unsigned(n));
      const std::vector<float> im = test::random_signal(n, unsigned(n) + 1);
      std::vector<Complex> x(n), y(n), work(n);
      std::vector<std::complex<double>> xd(n);
      double norm = 0.0;
      for (std::size_t j = 0; j < n; ++j) {
        x[j] = {re[j], im[j]};
        xd[j] = {re[j], im[j]};
        norm += std::norm(xd[j]);
      }
      fft.forward(x.data(), y.data(), work.data());
      const auto want = test::reference_dft(xd, -1);
      EXPECT_LT(test::max_error(y, want) / std::sqrt(norm), 2e-6) << test::kernel_name(kernel) << " n=" << n;
    }
  }
}

}  // namespace
}  // namespace nuv::fft
