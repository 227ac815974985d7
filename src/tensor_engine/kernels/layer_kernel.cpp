#include "tensor_engine/kernels/layer_kernel.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "tensor_engine/cpu_features.h"

namespace nuv {

bool layer_kernel_supported(LayerKernel kernel) {
  const CpuFeatures& cpu = cpu_features();
  switch (kernel) {
    case LayerKernel::portable:
      return true;
    case LayerKernel::avx2:
      return cpu.avx2 && cpu.fma;
    case LayerKernel::avx512:
      return cpu.avx512f && cpu.avx2 && cpu.fma;
  }
  return false;
}

const char* layer_kernel_name(LayerKernel kernel) {
  switch (kernel) {
    case LayerKernel::portable:
      return "portable";
    case LayerKernel::avx2:
      return "avx2";
    case LayerKernel::avx512:
      return "avx512";
  }
  return "portable";
}

LayerKernel default_layer_kernel() {
  static const LayerKernel kernel = [] {
    const char* forced = std::getenv("NUV_LAYER_KERNEL");
    for (const LayerKernel k : {LayerKernel::portable, LayerKernel::avx2, LayerKernel::avx512}) {
      if (forced != nullptr && std::strcmp(forced, layer_kernel_name(k)) == 0 && layer_kernel_supported(k)) return k;
    }
    if (layer_kernel_supported(LayerKernel::avx512)) return LayerKernel::avx512;
    return layer_kernel_supported(LayerKernel::avx2) ? LayerKernel::avx2 : LayerKernel::portable;
  }();
  return kernel;
}

namespace {

// Chosen when the library is loaded, before any thread of ours exists: a child forked while
// another thread was choosing would find this static's initialisation under way for good
// and wait on its first use.
[[maybe_unused]] const LayerKernel kLayerKernelAtLoad = default_layer_kernel();

}  // namespace

}  // namespace nuv
