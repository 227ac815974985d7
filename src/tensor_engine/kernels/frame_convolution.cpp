/*
 * Dispatches a single-row convolution to the variant for the caller's chosen kernel. Any value
 * outside the enum runs the portable code.
 */
#include "tensor_engine/kernels/frame_convolution.h"

namespace nuv::kernels {

void convolve_frame_portable(const FrameConvolution& convolution);
// Only on processors layer_kernel_supported says run them.
void convolve_frame_avx2(const FrameConvolution& convolution);
void convolve_frame_avx512(const FrameConvolution& convolution);

void convolve_frame(LayerKernel kernel, const FrameConvolution& convolution) {
  switch (kernel) {
    case LayerKernel::avx512:
      convolve_frame_avx512(convolution);
      return;
    case LayerKernel::avx2:
      convolve_frame_avx2(convolution);
      return;
    case LayerKernel::portable:
      break;
  }
  convolve_frame_portable(convolution);
}

// Only the AVX-512 variant sets kPairs. On builds other than x86_64, that variant forwards to the
// portable code, so the answer there is false.
bool convolve_frame_pairs_narrow_rows(LayerKernel kernel) {
#if defined(__x86_64__)
  return kernel == LayerKernel::avx512;
#else
  (void)kernel;
  return false;
#endif
}

}  // namespace nuv::kernels
