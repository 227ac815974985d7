#pragma once

namespace nuv {

// The instruction set the layer kernels (matrix-vector product, gate and activation
// math) run on. Portable code runs everywhere; AVX2 needs AVX2 and FMA; AVX-512 needs
// the AVX-512 foundation and AVX2 with FMA. The element-wise math gives the same bits on
// every kernel; products differ in rounding only (the SIMD ones fuse multiply and add),
// each deterministic on one machine.
enum class LayerKernel {
  portable,
  avx2,
  avx512,
};

// Whether this processor can run the kernel.
bool layer_kernel_supported(LayerKernel kernel);

// The kernel layers use unless told otherwise: the fastest supported one, chosen once
// per process. Setting the environment variable NUV_LAYER_KERNEL to "portable", "avx2"
// or "avx512" before the first layer runs forces that one when the processor supports
// it (to test each path, or to compare results across machines).
LayerKernel default_layer_kernel();

// "portable", "avx2" or "avx512".
const char* layer_kernel_name(LayerKernel kernel);

}  // namespace nuv
