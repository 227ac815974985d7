#include "processing/stft/sample_loops.h"

#include <algorithm>
#include <cmath>

namespace nuv {
namespace {

// One body per loop, inlined into a portable and an AVX2 copy; the compiler vectorises
// each for its own instruction set.
#define NUV_LOOP_BODY [[gnu::always_inline]] inline

NUV_LOOP_BODY void multiply_body(const float* a, const float* b, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * b[i];
}

NUV_LOOP_BODY void multiply_add_body(const float* a, const float* b, const float* c, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * b[i] + c[i];
}

NUV_LOOP_BODY void scale_body(const float* a, float s, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * s;
}

NUV_LOOP_BODY void weighted_sum_body(const float* a, float s, const float* b, float t, float* out, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) out[i] = a[i] * s + b[i] * t;
}

NUV_LOOP_BODY std::uint64_t count_clipped_body(const float* a, std::size_t n) {
  // Counted in chunks of 32-bit lanes, so the compare masks add up without widening.
  constexpr std::size_t kChunk = std::size_t{1} << 30;
  std::uint64_t total = 0;
  for (std::size_t start = 0; start < n; start += kChunk) {
    const std::size_t end = std::min(n, start + kChunk);
    std::uint32_t count = 0;
    for (std::size_t i = start; i < end; ++i) count += std::fabs(a[i]) >= 1.0f ? 1 : 0;
    total += count;
  }
  return total;
}

// NOLINTBEGIN(bugprone-macro-parentheses): `attributes` prefixes each definition.
#define NUV_DEFINE_LOOPS(suffix, attributes)                                                                           \
  attributes void multiply_##suffix(const float* a, const float* b, float* out, std::size_t n) {                       \
    multiply_body(a, b, out, n);                                                                                       \
  }                                                                                                                    \
  attributes void multiply_add_##suffix(const float* a, const float* b, const float* c, float* out, std::size_t n) {   \
    multiply_add_body(a, b, c, out, n);                                                                                \
  }                                                                                                                    \
  attributes void scale_##suffix(const float* a, float s, float* out, std::size_t n) { scale_body(a, s, out, n); }     \
  attributes void weighted_sum_##suffix(const float* a, float s, const float* b, float t, float* out, std::size_t n) { \
    weighted_sum_body(a, s, b, t, out, n);                                                                             \
  }                                                                                                                    \
  attributes std::uint64_t count_clipped_##suffix(const float* a, std::size_t n) { return count_clipped_body(a, n); }  \
  constexpr SampleLoops kLoops_##suffix{multiply_##suffix, multiply_add_##suffix, scale_##suffix,                      \
                                        weighted_sum_##suffix, count_clipped_##suffix};
// NOLINTEND(bugprone-macro-parentheses)

NUV_DEFINE_LOOPS(portable, )
#if defined(__x86_64__) || defined(__i386__)
// AVX2 without FMA: -ffp-contract=off keeps every product rounded on its own anyway.
NUV_DEFINE_LOOPS(avx2, __attribute__((target("avx2"))))
#endif

}  // namespace

const SampleLoops& sample_loops(fft::FftKernel kernel) {
#if defined(__x86_64__) || defined(__i386__)
  if (kernel == fft::FftKernel::avx2) return kLoops_avx2;
#endif
  (void)kernel;
  return kLoops_portable;
}

const SampleLoops& sample_loops() {
  static const SampleLoops& loops = sample_loops(fft::default_fft_kernel());
  return loops;
}

namespace {

// Chosen when the library is loaded, before any thread of ours exists: a child forked while
// another thread was choosing would find this static's initialisation under way for good
// and wait on its first use.
[[maybe_unused]] const SampleLoops& kSampleLoopsAtLoad = sample_loops();

}  // namespace

}  // namespace nuv
