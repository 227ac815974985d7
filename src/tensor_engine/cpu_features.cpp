#include "tensor_engine/cpu_features.h"

namespace nuv {

namespace {

CpuFeatures detect() {
  CpuFeatures features;
#if defined(__x86_64__) || defined(__i386__)
  // The compiler's runtime checks CPUID and, for AVX-class features, that the OS saves
  // the YMM state (XGETBV), so a reported feature is usable.
  __builtin_cpu_init();
  features.avx2 = __builtin_cpu_supports("avx2");
  features.fma = __builtin_cpu_supports("fma");
  features.avx512f = __builtin_cpu_supports("avx512f");
#endif
  return features;
}

}  // namespace

const CpuFeatures& cpu_features() {
  static const CpuFeatures features = detect();
  return features;
}

namespace {

// Detected when the library is loaded, before any thread of ours exists: a child forked
// while another thread was inside detect() would find this static's initialisation under
// way for good and wait on its first use.
[[maybe_unused]] const CpuFeatures& kCpuFeaturesAtLoad = cpu_features();

}  // namespace

}  // namespace nuv
