#include "processing/stft/fft/mixed_radix_avx2.h"

#include "processing/stft/fft/fft_factors.h"
#include "tensor_engine/fatal_error.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Every function below is compiled for AVX2 and FMA and has internal linkage,
// so none of its code can stand in for a portable copy elsewhere. They run only
// after the plan checked the processor.
#define NUV_AVX2 __attribute__((target("avx2,fma")))

namespace nuv::fft::avx2 {
namespace {

using V = __m256;  // four complex values, interleaved

NUV_AVX2 inline V load(const Complex* p) { return _mm256_loadu_ps(&p->re); }
NUV_AVX2 inline void store(Complex* p, V v) { _mm256_storeu_ps(&p->re, v); }
NUV_AVX2 inline V add(V a, V b) { return _mm256_add_ps(a, b); }
NUV_AVX2 inline V sub(V a, V b) { return _mm256_sub_ps(a, b); }
NUV_AVX2 inline V scale(V a, float c) { return _mm256_mul_ps(a, _mm256_set1_ps(c)); }

// -i * a: (re, im) -> (im, -re)
NUV_AVX2 inline V times_minus_i(V a) {
  const V swapped = _mm256_permute_ps(a, 0xB1);
  return _mm256_xor_ps(swapped, _mm256_set_ps(-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f));
}

// a * w, with the real parts of w in wr and the imaginary parts in wi, each
// repeated for the real and imaginary slot of its value.
NUV_AVX2 inline V multiply_split(V a, V wr, V wi) {
  return _mm256_fmaddsub_ps(a, wr, _mm256_mul_ps(_mm256_permute_ps(a, 0xB1), wi));
}

NUV_AVX2 inline V multiply_interleaved(V a, V w) {
  return multiply_split(a, _mm256_moveldup_ps(w), _mm256_movehdup_ps(w));
}

// Butterflies on p vectors: b[k] = sum_r a[r] e^(-2 pi i rk/p), the same
// arithmetic as the portable passes.
NUV_AVX2 inline void butterfly2(const V* a, V* b) {
  b[0] = add(a[0], a[1]);
  b[1] = sub(a[0], a[1]);
}

NUV_AVX2 inline void butterfly3(const V* a, V* b) {
  constexpr float kSin60 = 0.866025403784438646763723170752936183f;
  const V t1 = add(a[1], a[2]);
  const V t2 = sub(a[1], a[2]);
  const V c = sub(a[0], scale(t1, 0.5f));
  const V d = scale(times_minus_i(t2), kSin60);
  b[0] = add(a[0], t1);
  b[1] = add(c, d);
  b[2] = sub(c, d);
}

NUV_AVX2 inline void butterfly4(const V* a, V* b) {
  const V t0 = add(a[0], a[2]), t1 = sub(a[0], a[2]);
  const V t2 = add(a[1], a[3]), t3 = times_minus_i(sub(a[1], a[3]));
  b[0] = add(t0, t2);
  b[1] = add(t1, t3);
  b[2] = sub(t0, t2);
  b[3] = sub(t1, t3);
}

NUV_AVX2 inline void butterfly5(const V* a, V* b) {
  constexpr float c1 = 0.309016994374947424102293417182819059f;
  constexpr float c2 = -0.809016994374947424102293417182819059f;
  constexpr float s1 = 0.951056516295153572116439333379382143f;
  constexpr float s2 = 0.587785252292473129168705954639072769f;
  const V u = a[0];
  const V t1 = add(a[1], a[4]), t2 = add(a[2], a[3]);
  const V t3 = sub(a[1], a[4]), t4 = sub(a[2], a[3]);
  const V r1 = add(add(u, scale(t1, c1)), scale(t2, c2));
  const V r2 = add(add(u, scale(t1, c2)), scale(t2, c1));
  const V i1 = times_minus_i(add(scale(t3, s1), scale(t4, s2)));
  const V i2 = times_minus_i(sub(scale(t3, s2), scale(t4, s1)));
  b[0] = add(add(u, t1), t2);
  b[1] = add(r1, i1);
  b[2] = add(r2, i2);
  b[3] = sub(r2, i2);
  b[4] = sub(r1, i1);
}

// Any odd p: the pairs r and p - r share one cosine and one sine.
NUV_AVX2 inline void butterfly_odd(std::size_t p, const Complex* roots, const V* a, V* b) {
  const std::size_t half = (p - 1) / 2;
  V sums[kMaxGenericRadix / 2 + 1];
  V diffs[kMaxGenericRadix / 2 + 1];
  V total = a[0];
  for (std::size_t r = 1; r <= half; ++r) {
    sums[r] = add(a[r], a[p - r]);
    diffs[r] = sub(a[r], a[p - r]);
    total = add(total, sums[r]);
  }
  b[0] = total;
  for (std::size_t k = 1; k <= half; ++k) {
    V even = a[0];
    V odd = _mm256_setzero_ps();
    std::size_t index = 0;
    for (std::size_t r = 1; r <= half; ++r) {
      index += k;
      if (index >= p) index -= p;
      even = add(even, scale(sums[r], roots[index].re));
      odd = add(odd, scale(diffs[r], roots[index].im));
    }
    // odd carries -sin; i * odd = -(-i * odd).
    const V rot = times_minus_i(odd);
    b[k] = sub(even, rot);
    b[p - k] = add(even, rot);
  }
}

template <std::size_t P>
NUV_AVX2 inline void butterfly(std::size_t p, const Complex* roots, const V* a, V* b) {
  // Constant p lets the compiler unroll the odd butterfly into registers.
  if constexpr (P == 2) {
    butterfly2(a, b);
  } else if constexpr (P == 3) {
    butterfly3(a, b);
  } else if constexpr (P == 4) {
    butterfly4(a, b);
  } else if constexpr (P == 5) {
    butterfly5(a, b);
  } else if constexpr (P != 0) {
    butterfly_odd(P, roots, a, b);
  } else {
    butterfly_odd(p, roots, a, b);
  }
}

// Stride a multiple of 4: the four values of a vector share j, hence their
// twiddles and a contiguous destination.
template <std::size_t P>
NUV_AVX2 void pass_aligned(const PassView& ps, const Complex* __restrict x, Complex* __restrict y) {
  constexpr std::size_t kSlots = P != 0 ? P : kMaxGenericRadix;
  const std::size_t p = P != 0 ? P : ps.radix;
  const std::size_t m = ps.m, s = ps.stride, length = m * s;
  V a[kSlots], b[kSlots], wr[kSlots], wi[kSlots];
  wr[0] = wi[0] = _mm256_setzero_ps();
  for (std::size_t j = 0; j < m; ++j) {
    const Complex* w = ps.twiddles + (p - 1) * j;
    for (std::size_t k = 1; k < p; ++k) {
      wr[k] = _mm256_set1_ps(w[k - 1].re);
      wi[k] = _mm256_set1_ps(w[k - 1].im);
    }
    const Complex* src = x + j * s;
    Complex* dst = y + p * j * s;
    for (std::size_t q = 0; q < s; q += 4) {
      for (std::size_t r = 0; r < p; ++r) a[r] = load(src + q + length * r);
      butterfly<P>(p, ps.roots, a, b);
      store(dst + q, b[0]);
      if (j == 0) {
        for (std::size_t k = 1; k < p; ++k) store(dst + q + k * s, b[k]);
      } else {
        for (std::size_t k = 1; k < p; ++k) {
          store(dst + q + k * s, multiply_split(b[k], wr[k], wi[k]));
        }
      }
    }
  }
}

NUV_AVX2 inline void store_lanes(Complex* y, const std::size_t* index, V v) {
  const __m128 lo = _mm256_castps256_ps128(v);
  const __m128 hi = _mm256_extractf128_ps(v, 1);
  _mm_storel_pi(reinterpret_cast<__m64*>(y + index[0]), lo);
  _mm_storeh_pi(reinterpret_cast<__m64*>(y + index[1]), lo);
  _mm_storel_pi(reinterpret_cast<__m64*>(y + index[2]), hi);
  _mm_storeh_pi(reinterpret_cast<__m64*>(y + index[3]), hi);
}

NUV_AVX2 inline void store_first_lanes(Complex* y, const std::size_t* index, V v, std::size_t count) {
  Complex lanes[4];
  store(lanes, v);
  for (std::size_t lane = 0; lane < count; ++lane) y[index[lane]] = lanes[lane];
}

// Mask of the first `count` complex values of a vector.
NUV_AVX2 inline __m256i first_lanes(std::size_t count) {
  static const int kBits[16] = {-1, -1, -1, -1, -1, -1, -1, -1, 0, 0, 0, 0, 0, 0, 0, 0};
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kBits + 8 - 2 * count));
}

// Any stride: each value of a vector goes to its own place. The last block
// may hold fewer than four values; it is loaded and stored under a mask.
template <std::size_t P>
NUV_AVX2 void pass_lanes(const PassView& ps, const Complex* __restrict x, Complex* __restrict y) {
  constexpr std::size_t kSlots = P != 0 ? P : kMaxGenericRadix;
  const std::size_t p = P != 0 ? P : ps.radix;
  const std::size_t s = ps.stride, length = ps.m * s;
  const std::size_t blocks = (length + 3) / 4;
  V a[kSlots], b[kSlots];
  for (std::size_t block = 0; block < blocks; ++block) {
    const std::size_t t = 4 * block;
    const std::size_t count = length - t < 4 ? length - t : 4;
    if (count == 4) {
      for (std::size_t r = 0; r < p; ++r) a[r] = load(x + t + length * r);
    } else {
      const __m256i mask = first_lanes(count);
      for (std::size_t r = 0; r < p; ++r) a[r] = _mm256_maskload_ps(&x[t + length * r].re, mask);
    }
    butterfly<P>(p, ps.roots, a, b);
    const float* w = ps.lane_twiddles + block * (p - 1) * 16;
    for (std::size_t k = 1; k < p; ++k) {
      b[k] = multiply_split(b[k], _mm256_loadu_ps(w + 16 * (k - 1)), _mm256_loadu_ps(w + 16 * (k - 1) + 8));
    }
    const std::size_t* index = ps.out_index + t;
    if (count == 4) {
      for (std::size_t k = 0; k < p; ++k) store_lanes(y + k * s, index, b[k]);
    } else {
      for (std::size_t k = 0; k < p; ++k) store_first_lanes(y + k * s, index, b[k], count);
    }
  }
}

template <std::size_t P>
NUV_AVX2 void pass(const PassView& ps, const Complex* x, Complex* y) {
  if (ps.stride % 4 == 0) {
    pass_aligned<P>(ps, x, y);
  } else {
    pass_lanes<P>(ps, x, y);
  }
}

}  // namespace

NUV_AVX2 void run_pass(const PassView& ps, const Complex* x, Complex* y) {
  switch (ps.radix) {
    case 2:
      pass<2>(ps, x, y);
      break;
    case 3:
      pass<3>(ps, x, y);
      break;
    case 4:
      pass<4>(ps, x, y);
      break;
    case 5:
      pass<5>(ps, x, y);
      break;
    case 7:
      pass<7>(ps, x, y);
      break;
    case 11:
      pass<11>(ps, x, y);
      break;
    case 13:
      pass<13>(ps, x, y);
      break;
    default:
      pass<0>(ps, x, y);
      break;
  }
}

NUV_AVX2 void multiply(const Complex* x, const Complex* w, Complex* y, std::size_t n) {
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) store(y + k, multiply_interleaved(load(x + k), load(w + k)));
  for (; k < n; ++k) y[k] = x[k] * w[k];
}

NUV_AVX2 void multiply_conjugate(const Complex* x, const Complex* w, Complex* y, std::size_t n) {
  const V signs = _mm256_set_ps(-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f);
  std::size_t k = 0;
  for (; k + 4 <= n; k += 4) {
    store(y + k, _mm256_xor_ps(multiply_interleaved(load(x + k), load(w + k)), signs));
  }
  for (; k < n; ++k) y[k] = conj(x[k] * w[k]);
}

}  // namespace nuv::fft::avx2

#else

namespace nuv::fft::avx2 {

void run_pass(const PassView&, const Complex*, Complex*) { fatal("fft kernel not built for this processor"); }
void multiply(const Complex*, const Complex*, Complex*, std::size_t) {
  fatal("fft kernel not built for this processor");
}
void multiply_conjugate(const Complex*, const Complex*, Complex*, std::size_t) {
  fatal("fft kernel not built for this processor");
}

}  // namespace nuv::fft::avx2

#endif
