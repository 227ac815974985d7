#pragma once

#include <cstddef>
#include <cstring>

namespace nuv::lanes {

// Element-wise loops of the convolution and normalisation layers, written four lanes at a
// time (one SSE register, present on every x86-64) so that optimised builds vectorise them
// whatever the compiler's cost model. Each lane performs exactly the scalar expression —
// a product rounded, then a separate sum — so results equal the scalar loop bit for bit.
using Lanes4 = float __attribute__((vector_size(16)));

inline Lanes4 load(const float* p) {
  Lanes4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

inline void store(float* p, Lanes4 v) { std::memcpy(p, &v, sizeof v); }

// dst[i] = dst[i] + w · src[i]
inline void add_scaled(float* dst, const float* src, float w, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    store(dst + i, load(dst + i) + w * load(src + i));
    store(dst + i + 4, load(dst + i + 4) + w * load(src + i + 4));
  }
  for (; i < n; ++i) dst[i] = dst[i] + w * src[i];
}

// dst[i] = dst[i] + value
inline void add_value(float* dst, float value, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    store(dst + i, load(dst + i) + value);
    store(dst + i + 4, load(dst + i + 4) + value);
  }
  for (; i < n; ++i) dst[i] = dst[i] + value;
}

// dst[i] = dst[i] where dst[i] > 0, else +0 (so -0 and NaN give +0)
inline void relu(float* dst, std::size_t n) {
  std::size_t i = 0;
  for (; i + 4 <= n; i += 4) {
    const Lanes4 v = load(dst + i);
    store(dst + i, v > 0.0f ? v : Lanes4{});
  }
  for (; i < n; ++i) dst[i] = dst[i] > 0.0f ? dst[i] : 0.0f;
}

// dst[i] = src[i] · scale + shift (dst may be src)
inline void scale_shift(float* dst, const float* src, float scale, float shift, std::size_t n) {
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const Lanes4 lo = load(src + i) * scale + shift;
    const Lanes4 hi = load(src + i + 4) * scale + shift;
    store(dst + i, lo);
    store(dst + i + 4, hi);
  }
  for (; i < n; ++i) dst[i] = src[i] * scale + shift;
}

}  // namespace nuv::lanes
