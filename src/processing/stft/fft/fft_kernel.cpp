#include "processing/stft/fft/fft_kernel.h"

#include <cstdlib>
#include <cstring>

#include "tensor_engine/cpu_features.h"

namespace nuv::fft {

bool fft_kernel_supported(FftKernel kernel) {
  switch (kernel) {
    case FftKernel::portable:
      return true;
    case FftKernel::avx2:
      return cpu_features().avx2 && cpu_features().fma;
  }
  return false;
}

FftKernel default_fft_kernel() {
  static const FftKernel kernel = [] {
    const char* forced = std::getenv("NUV_FFT_KERNEL");
    if (forced != nullptr && std::strcmp(forced, "portable") == 0) return FftKernel::portable;
    return fft_kernel_supported(FftKernel::avx2) ? FftKernel::avx2 : FftKernel::portable;
  }();
  return kernel;
}

namespace {

// Chosen when the library is loaded, before any thread of ours exists: a child forked while
// another thread was choosing would find this static's initialisation under way for good
// and wait on its first use.
[[maybe_unused]] const FftKernel kFftKernelAtLoad = default_fft_kernel();

}  // namespace

}  // namespace nuv::fft
