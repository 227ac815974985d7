#pragma once

#include <vector>

#include "tensor_engine/kernels/layer_kernel.h"

namespace nuv::testing {

// Every layer kernel this processor runs, portable first: the kernel tests run each.
inline std::vector<LayerKernel> supported_kernels() {
  std::vector<LayerKernel> kernels;
  for (const LayerKernel k : {LayerKernel::portable, LayerKernel::avx2, LayerKernel::avx512}) {
    if (layer_kernel_supported(k)) kernels.push_back(k);
  }
  return kernels;
}

}  // namespace nuv::testing
