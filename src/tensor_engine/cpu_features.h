#pragma once

namespace nuv {

// Instruction-set extensions that kernels choose between. A feature counts only when
// both the processor and the operating system support it (AVX state saved by the OS).
struct CpuFeatures {
  bool avx2 = false;
  bool fma = false;
  bool avx512f = false;  // the foundation subset, 512-bit registers and masks
};

// Detected on the first call and cached for the life of the process; thread-safe.
const CpuFeatures& cpu_features();

}  // namespace nuv
