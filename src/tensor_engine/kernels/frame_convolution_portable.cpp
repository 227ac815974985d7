// Four lanes of GCC's vector types (one SSE register on x86-64): a product, then a
// separate sum.
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "tensor_engine/kernels/frame_convolution.h"
#include "tensor_engine/kernels/frame_convolution_lanes.h"

namespace nuv::kernels {

namespace {

// Adapts four-float GCC vectors to convolve_frame_lanes; each operation is plain element-wise
// arithmetic, so no target-specific instructions are needed.
struct PortableFrame {
  typedef float V __attribute__((vector_size(16)));  // NOLINT(modernize-use-using)
  struct Mask {
    std::ptrdiff_t lo, hi;
  };
  static constexpr std::size_t kWidth = 4;
  static constexpr std::size_t kVectors = 2;
  // Rows per block: 8 when one vector is used per row, and 4 for any other count.
  static constexpr std::size_t rows_for(std::size_t vectors) { return vectors == 1 ? 8 : 4; }
  static V splat(float v) { return V{} + v; }
  static void store(float* p, V v) { std::memcpy(p, &v, sizeof v); }
  static void store_part(float* p, V v, std::size_t count) { std::memcpy(p, &v, count * sizeof(float)); }
  // Multiplies and rounds, then adds and rounds again, rather than doing one fused step.
  static V madd(V a, V b, V acc) { return acc + a * b; }
  static constexpr bool kPairs = false;
  static V add(V a, V b) { return a + b; }
  static V mul(V a, V b) { return a * b; }
  static V relu(V a) { return a > 0.0f ? a : V{}; }
  // Clamps both ends into 0..4, so lo −2 and hi 6 give {0, 4}; lo ≥ hi leaves no lane.
  static Mask lanes(std::ptrdiff_t lo, std::ptrdiff_t hi) {
    return {std::clamp<std::ptrdiff_t>(lo, 0, 4), std::clamp<std::ptrdiff_t>(hi, 0, 4)};
  }
  static V load_masked(const float* row, std::ptrdiff_t offset, Mask m) {
    float lanes[4] = {};
    // Only lanes lo..hi−1 are read from row; the others stay zero.
    for (std::ptrdiff_t l = m.lo; l < m.hi; ++l) lanes[l] = row[offset + l];
    V v;
    std::memcpy(&v, lanes, sizeof v);
    return v;
  }
  // Indices 4 and 6 pick from b, so the result is a0, a2, b0, b2.
  static V even(V a, V b) { return __builtin_shufflevector(a, b, 0, 2, 4, 6); }
};

}  // namespace

void convolve_frame_portable(const FrameConvolution& convolution) { convolve_frame_lanes<PortableFrame>(convolution); }

}  // namespace nuv::kernels
