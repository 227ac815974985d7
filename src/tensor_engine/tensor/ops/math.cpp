#include "tensor_engine/tensor/ops/math.h"

#include <cmath>
#include <concepts>
#include <cstddef>
#include <cstring>

#include "tensor_engine/kernels/layer_kernels.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

namespace {

// Four lanes of single precision: one SSE register, present on every x86-64.
using Lanes4 = float __attribute__((vector_size(16)));

// The formulas. Each is a plain single-precision expression applied to one element (the
// build forbids contraction into fused multiply-adds), so every path rounds the same way.
// The branch-free ones also have a four-lane form: the same operations per lane.
struct Relu {
  float operator()(float x) const { return x > 0.0f ? x : 0.0f; }
  Lanes4 operator()(Lanes4 x) const { return x > 0.0f ? x : Lanes4{}; }
};
struct LeakyRelu {
  float operator()(float x) const { return x > 0.0f ? x : 0.01f * x; }
  Lanes4 operator()(Lanes4 x) const { return x > 0.0f ? x : 0.01f * x; }
};
struct Gelu {
  float operator()(float x) const {
    const float half_x = 0.5f * x;
    const float e = std::erf(x * 0.70710677f);
    return (e + 1.0f) * half_x;
  }
};
// The layer kernels' vector forms (see kernels::sigmoid_floats), a whole run at a time;
// a lone element takes the same operations.
struct Sigmoid {
  float operator()(float x) const {
    kernels::sigmoid_floats(default_layer_kernel(), &x, &x, 1);
    return x;
  }
  static void run(float* p, std::size_t n) { kernels::sigmoid_floats(default_layer_kernel(), p, p, n); }
};
struct Silu {
  float operator()(float x) const { return x * Sigmoid{}(x); }
  static void run(float* p, std::size_t n) {
    constexpr std::size_t kChunk = 256;
    float s[kChunk];
    const LayerKernel kernel = default_layer_kernel();
    for (std::size_t i = 0; i < n; i += kChunk) {
      const std::size_t m = n - i < kChunk ? n - i : kChunk;
      kernels::sigmoid_floats(kernel, p + i, s, m);
      for (std::size_t k = 0; k < m; ++k) p[i + k] = p[i + k] * s[k];
    }
  }
};
struct Tanh {
  float operator()(float x) const {
    kernels::tanh_floats(default_layer_kernel(), &x, &x, 1);
    return x;
  }
  static void run(float* p, std::size_t n) { kernels::tanh_floats(default_layer_kernel(), p, p, n); }
};

template <typename F>
concept HasLanes4 = requires(F f, Lanes4 x) {
  { f(x) } -> std::same_as<Lanes4>;
};

template <typename F>
concept HasRun = requires(F f, float* p, std::size_t n) {
  f.run(p, n);
};

// A contiguous run: through the formula's own run form when it has one; else eight
// elements at a time (two lane groups) where it has a lane form, then element by element.
template <typename F>
void map_run(float* p, std::size_t n, F f) {
  if constexpr (HasRun<F>) {
    f.run(p, n);
    return;
  }
  std::size_t i = 0;
  if constexpr (HasLanes4<F>) {
    for (; i + 8 <= n; i += 8) {
      Lanes4 lo, hi;
      std::memcpy(&lo, p + i, sizeof lo);
      std::memcpy(&hi, p + i + 4, sizeof hi);
      lo = f(lo);
      hi = f(hi);
      std::memcpy(p + i, &lo, sizeof lo);
      std::memcpy(p + i + 4, &hi, sizeof hi);
    }
  }
  for (; i < n; ++i) p[i] = f(p[i]);
}

template <typename F>
void map_in_place(Tensor& tensor, F f) {
  if (tensor.rank() > kMaxRank) check_rank(tensor.rank());
  const std::size_t n = tensor.element_count();
  if (n == 0) return;
  if (tensor.is_contiguous()) {
    check_range(0, n, tensor.len());
    map_run(tensor.data(), n, f);
    return;
  }
  // Row-major walk over all four entries; the leading ones beyond the rank have extent 1,
  // so their strides never count.
  const Dims4& d = tensor.dims();
  const Strides4& s = tensor.strides();
  const auto stride = [&](std::size_t k) { return static_cast<std::size_t>(s[k]); };
  for (std::size_t i0 = 0; i0 < d[0]; ++i0) {
    for (std::size_t i1 = 0; i1 < d[1]; ++i1) {
      for (std::size_t i2 = 0; i2 < d[2]; ++i2) {
        const std::size_t row = i0 * stride(0) + i1 * stride(1) + i2 * stride(2);
        for (std::size_t i3 = 0; i3 < d[3]; ++i3) {
          float& x = element_at(tensor, row + i3 * stride(3));
          x = f(x);
        }
      }
    }
  }
}

}  // namespace

void relu_in_place(Tensor& tensor) { map_in_place(tensor, Relu{}); }
void leaky_relu_in_place(Tensor& tensor) { map_in_place(tensor, LeakyRelu{}); }
void gelu_in_place(Tensor& tensor) { map_in_place(tensor, Gelu{}); }
void sigmoid_in_place(Tensor& tensor) { map_in_place(tensor, Sigmoid{}); }
void silu_in_place(Tensor& tensor) { map_in_place(tensor, Silu{}); }
void tanh_in_place(Tensor& tensor) { map_in_place(tensor, Tanh{}); }

}  // namespace nuv
