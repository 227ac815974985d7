#pragma once

namespace nuv::fft {

// The butterfly code a plan runs. Portable code runs everywhere; the AVX2
// kernel (with FMA) needs both features. Results of the two differ in rounding
// only, each deterministic on one machine.
enum class FftKernel {
  portable,
  avx2,
};

// Whether this processor can run the kernel.
bool fft_kernel_supported(FftKernel kernel);

// The kernel plans use unless told otherwise: the fastest supported one,
// chosen once per process. Setting the environment variable NUV_FFT_KERNEL to
// "portable" before the first plan is made forces the portable kernel (to
// test it, or to compare results across machines).
FftKernel default_fft_kernel();

}  // namespace nuv::fft
