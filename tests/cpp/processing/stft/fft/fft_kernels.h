#pragma once

#include <vector>

#include "processing/stft/fft/fft_kernel.h"

namespace nuv::test {

// Every FFT kernel this processor runs, so that each test covers each path.
inline std::vector<fft::FftKernel> supported_fft_kernels() {
  std::vector<fft::FftKernel> kernels{fft::FftKernel::portable};
  if (fft::fft_kernel_supported(fft::FftKernel::avx2)) kernels.push_back(fft::FftKernel::avx2);
  return kernels;
}

inline const char* kernel_name(fft::FftKernel kernel) { return kernel == fft::FftKernel::avx2 ? "avx2" : "portable"; }

}  // namespace nuv::test
