#pragma once

#include <cstddef>
#include <cstdint>

#include "processing/stft/fft/fft_kernel.h"

namespace nuv {

// The element-wise passes a hop makes over its samples around the FFT: windowing,
// scaling, overlap-add, mixing and clip counts. Each is one pass, compiled once for every
// processor and once for AVX2, and picked with the FFT's kernel (the AVX2 loops where the
// FFT runs its AVX2 kernel). Every result is the same bit for bit on both: each element
// is the same one or two roundings, never contracted, and the counts are integers.
//
// Pointers may alias only where a loop says so. Allocate, lock and wait on nothing.
struct SampleLoops {
  // out[i] = a[i] x b[i]. out may be a or b.
  void (*multiply)(const float* a, const float* b, float* out, std::size_t n);
  // out[i] = a[i] x b[i] + c[i]. out may be c, or lie before c in the same buffer.
  void (*multiply_add)(const float* a, const float* b, const float* c, float* out, std::size_t n);
  // out[i] = a[i] x s. out may be a.
  void (*scale)(const float* a, float s, float* out, std::size_t n);
  // out[i] = a[i] x s + b[i] x t. out may be a or b.
  void (*weighted_sum)(const float* a, float s, const float* b, float t, float* out, std::size_t n);
  // The samples of magnitude 1.0 or more (a NaN is none).
  std::uint64_t (*count_clipped)(const float* a, std::size_t n);
};

// The loops of one kernel, which this processor must support (fft_kernel_supported).
const SampleLoops& sample_loops(fft::FftKernel kernel);

// The loops of the FFT's default kernel, chosen once per process (NUV_FFT_KERNEL=portable
// forces the portable ones with the FFT's).
const SampleLoops& sample_loops();

}  // namespace nuv
