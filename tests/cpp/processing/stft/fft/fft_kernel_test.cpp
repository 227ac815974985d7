/*
 * Checks the FFT kernel choice. The portable kernel is always supported, and AVX2 is supported
 * exactly when the CPU has both AVX2 and FMA. default_fft_kernel picks AVX2 when it is supported,
 * unless NUV_FFT_KERNEL is set to "portable".
 */
#include "processing/stft/fft/fft_kernel.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tensor_engine/cpu_features.h"

namespace nuv::fft {
namespace {

TEST(FftKernel, DefaultIsTheFastestSupportedUnlessForcedPortable) {
  EXPECT_TRUE(fft_kernel_supported(FftKernel::portable));
  EXPECT_EQ(fft_kernel_supported(FftKernel::avx2), cpu_features().avx2 && cpu_features().fma);
  const char* forced = std::getenv("NUV_FFT_KERNEL");
  if (forced != nullptr && std::strcmp(forced, "portable") == 0) {
    EXPECT_EQ(default_fft_kernel(), FftKernel::portable);
  } else if (fft_kernel_supported(FftKernel::avx2)) {
    EXPECT_EQ(default_fft_kernel(), FftKernel::avx2);
  } else {
    EXPECT_EQ(default_fft_kernel(), FftKernel::portable);
  }
}

}  // namespace
}  // namespace nuv::fft
