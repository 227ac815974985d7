#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Element-wise gate and activation math on W float lanes (GCC vector types), included by
// each instruction-set file of the layer kernels, which compiles it for its own target.
// Every step is a separate single-precision operation (no fused multiply-add: the build
// does not contract), so every lane width gives the same bits. Include this header only
// inside an anonymous namespace so that no copy built for one target stands in for another.

enum class LaneFunction { exp, sigmoid, tanh };

template <int W>
struct Lanes {
  // typedef, not using: GCC drops a dependent vector_size from an alias declaration.
  typedef float F __attribute__((vector_size(sizeof(float) * W)));         // NOLINT(modernize-use-using)
  typedef std::int32_t I __attribute__((vector_size(sizeof(float) * W)));  // NOLINT(modernize-use-using)

  static F splat(float v) { return F{} + v; }
  static F load(const float* p) {
    F v;
    std::memcpy(&v, p, sizeof v);
    return v;
  }
  static void store(float* p, F v) { std::memcpy(p, &v, sizeof v); }
  static I bits(F v) {
    I i;
    std::memcpy(&i, &v, sizeof i);
    return i;
  }
  static F from_bits(I i) {
    F v;
    std::memcpy(&v, &i, sizeof v);
    return v;
  }

  // e^x: x = n·ln 2 + r with |r| ≤ ln 2 / 2 (the two-part constant keeps n·ln 2 exact),
  // e^r by a degree-7 polynomial, then 2^n applied as two factors so that results down
  // in the denormals are rounded once. NaN is passed through.
  static F exp(F x) {
    const I is_nan = x != x;
    F v = is_nan ? F{} : x;
    v = v > splat(89.0f) ? splat(89.0f) : v;      // above ln(FLT_MAX): +inf
    v = v < splat(-104.0f) ? splat(-104.0f) : v;  // below the smallest denormal: +0
    const F magic = splat(12582912.0f);           // 1.5 · 2^23: adding it rounds to an integer
    const F shifted = v * splat(1.44269504088896341f) + magic;
    const F n = shifted - magic;
    F r = v - n * splat(0.693359375f);
    r = r - n * splat(-2.12194440e-4f);
    F p = splat(1.9875691500e-4f);
    p = p * r + splat(1.3981999507e-3f);
    p = p * r + splat(8.3334519073e-3f);
    p = p * r + splat(4.1665795894e-2f);
    p = p * r + splat(1.6666665459e-1f);
    p = p * r + splat(5.0000001201e-1f);
    const F e = (p * (r * r) + r) + splat(1.0f);
    const I whole = bits(shifted) - bits(magic);  // n as an integer, from the low mantissa bits
    const I half = whole >> 1;
    const F low = from_bits((half + 127) << 23);
    const F high = from_bits((whole - half + 127) << 23);
    const F result = (e * low) * high;
    return is_nan ? x : result;
  }

  static F sigmoid(F v) { return splat(1.0f) / (splat(1.0f) + exp(-v)); }

  // tanh: an odd polynomial below 0.625, 1 − 2 / (e^{2|v|} + 1) above; the sign of v is
  // put back last, so ±0 stay ±0.
  static F tanh(F v) {
    const I sign = bits(v) & (I{} + INT32_MIN);
    const F a = from_bits(bits(v) & (I{} + INT32_MAX));
    const F z = a * a;
    F p = splat(-5.70498872745e-3f);
    p = p * z + splat(2.06390887954e-2f);
    p = p * z - splat(5.37397155531e-2f);
    p = p * z + splat(1.33314422036e-1f);
    p = p * z - splat(3.33332819422e-1f);
    const F small = (p * z) * a + a;
    const F large = splat(1.0f) - splat(2.0f) / (exp(a + a) + splat(1.0f));
    const F magnitude = a < splat(0.625f) ? small : large;
    return from_bits(bits(magnitude) | sign);
  }

  template <LaneFunction kFunction>
  static F apply(F v) {
    if constexpr (kFunction == LaneFunction::exp) return exp(v);
    if constexpr (kFunction == LaneFunction::sigmoid) return sigmoid(v);
    if constexpr (kFunction == LaneFunction::tanh) return tanh(v);
  }
};

// f over n floats, W at a time; the tail goes through one padded vector so that every
// element takes the same operations.
template <int W, LaneFunction kFunction>
void map_floats(const float* src, float* dst, std::size_t n) {
  using L = Lanes<W>;
  std::size_t i = 0;
  for (; i + W <= n; i += W) L::store(dst + i, L::template apply<kFunction>(L::load(src + i)));
  if (i < n) {
    float in[W] = {};
    float out[W];
    std::memcpy(in, src + i, (n - i) * sizeof(float));
    L::store(out, L::template apply<kFunction>(L::load(in)));
    std::memcpy(dst + i, out, (n - i) * sizeof(float));
  }
}

// The GRU update of W units at gi[0], gi[gate], gi[2·gate] (likewise gh, bi, bh) and h[0].
template <int W, bool kBiased>
void gru_units(std::size_t gate, const float* gi, const float* gh, const float* bi, const float* bh, float* h) {
  using L = Lanes<W>;
  using F = typename L::F;
  const F gir = L::load(gi), giz = L::load(gi + gate), gin = L::load(gi + 2 * gate);
  const F ghr = L::load(gh), ghz = L::load(gh + gate), ghn = L::load(gh + 2 * gate);
  F rs = gir + ghr, zs = giz + ghz, ns_hidden = ghn, ns_input = gin;
  if constexpr (kBiased) {
    rs = (gir + L::load(bi)) + (ghr + L::load(bh));
    zs = (giz + L::load(bi + gate)) + (ghz + L::load(bh + gate));
    ns_hidden = ghn + L::load(bh + 2 * gate);
    ns_input = gin + L::load(bi + 2 * gate);
  }
  const F r = L::sigmoid(rs);
  const F z = L::sigmoid(zs);
  const F n = L::tanh(r * ns_hidden + ns_input);
  L::store(h, z * L::load(h) + (L::splat(1.0f) - z) * n);
}

// h ← the GRU update of one row (see kernels::gru_gates), W units at a time. The tail
// goes through padded copies, so every unit takes the same operations.
template <int W, bool kBiased>
void gru_gates_lanes(std::size_t hidden, const float* gi, const float* gh, const float* bi, const float* bh, float* h) {
  std::size_t i = 0;
  for (; i + W <= hidden; i += W) {
    gru_units<W, kBiased>(hidden, gi + i, gh + i, kBiased ? bi + i : nullptr, kBiased ? bh + i : nullptr, h + i);
  }
  if (i == hidden) return;
  const std::size_t rest = hidden - i;
  float pgi[3 * W] = {}, pgh[3 * W] = {}, pbi[3 * W] = {}, pbh[3 * W] = {}, ph[W] = {};
  for (std::size_t g = 0; g < 3; ++g) {
    std::memcpy(pgi + g * W, gi + g * hidden + i, rest * sizeof(float));
    std::memcpy(pgh + g * W, gh + g * hidden + i, rest * sizeof(float));
    if constexpr (kBiased) {
      std::memcpy(pbi + g * W, bi + g * hidden + i, rest * sizeof(float));
      std::memcpy(pbh + g * W, bh + g * hidden + i, rest * sizeof(float));
    }
  }
  std::memcpy(ph, h + i, rest * sizeof(float));
  gru_units<W, kBiased>(W, pgi, pgh, pbi, pbh, ph);
  std::memcpy(h + i, ph, rest * sizeof(float));
}
