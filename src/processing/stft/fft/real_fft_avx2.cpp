/*
 * Vectorises the even-length real transform's split and merge steps. Four bins at a time, it pairs
 * values k .. k+3 with the mirrored h-k-3 .. h-k, then finishes the remaining bins with the scalar
 * formulas. Bins 0 and h are left to the caller.
 */
#include "processing/stft/fft/real_fft_avx2.h"

#include "tensor_engine/fatal_error.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>

// Compiled for AVX2 and FMA, internal helpers only; see mixed_radix_avx2.cpp.
#define NUV_AVX2 __attribute__((target("avx2,fma")))

namespace nuv::fft::avx2 {
namespace {

using V = __m256;

NUV_AVX2 inline V load(const Complex* p) { return _mm256_loadu_ps(&p->re); }
NUV_AVX2 inline void store(Complex* p, V v) { _mm256_storeu_ps(&p->re, v); }

NUV_AVX2 inline V conj(V a) {
  return _mm256_xor_ps(a, _mm256_set_ps(-0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f, -0.0f, 0.0f));
}

// The four values ending at p, last first.
NUV_AVX2 inline V load_reversed(const Complex* last) {
  // Permute 0x1B reverses the four 64-bit complex values, so for h = 8 and k = 1 the lanes hold
  // z[7], z[6], z[5], z[4] against z[1 .. 4].
  return _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(load(last - 3)), 0x1B));
}

// -i * a
NUV_AVX2 inline V times_minus_i(V a) { return conj(_mm256_permute_ps(a, 0xB1)); }

NUV_AVX2 inline V multiply(V a, V w) {
  const V swapped = _mm256_permute_ps(a, 0xB1);
  // fmaddsub subtracts in real slots and adds in imaginary ones, giving (ar wr - ai wi, ai wr + ar
  // wi), with wr and wi duplicated from w.
  return _mm256_fmaddsub_ps(a, _mm256_moveldup_ps(w), _mm256_mul_ps(swapped, _mm256_movehdup_ps(w)));
}

}  // namespace

NUV_AVX2 void split_spectrum(const Complex* z, const Complex* twiddles, Complex* y, std::size_t h) {
  const V half = _mm256_set1_ps(0.5f);
  std::size_t k = 1;
  // Runs while all four mirrored indices h-k-3 .. h-k stay at 1 or above; for h = 8 it covers k =
  // 1 .. 4, and the scalar loop covers k = 5 .. 7.
  for (; k + 4 <= h; k += 4) {
    const V a = load(z + k);
    const V b = conj(load_reversed(z + h - k));
    const V even = _mm256_mul_ps(_mm256_add_ps(a, b), half);
    const V odd = times_minus_i(_mm256_mul_ps(_mm256_sub_ps(a, b), half));
    store(y + k, _mm256_add_ps(even, multiply(load(twiddles + k), odd)));
  }
  for (; k < h; ++k) {
    const Complex a = z[k];
    const Complex b = fft::conj(z[h - k]);
    const Complex even = (a + b) * 0.5f;
    const Complex diff = (a - b) * 0.5f;
    y[k] = even + twiddles[k] * Complex{diff.im, -diff.re};
  }
}

NUV_AVX2 void merge_spectrum(const Complex* y, const Complex* twiddles, Complex* packed, std::size_t h) {
  std::size_t k = 1;
  for (; k + 4 <= h; k += 4) {
    const V a = load(y + k);
    const V b = conj(load_reversed(y + h - k));
    const V even = _mm256_add_ps(a, b);
    // Multiplying by the conjugate twiddle undoes the forward rotation. Unlike the split, there is
    // no halving, so the sums are twice the half spectra.
    const V odd = multiply(_mm256_sub_ps(a, b), conj(load(twiddles + k)));
    // conj(even + i odd) = conj(even) + conj(i odd), and conj(i odd) = -i conj(odd)
    store(packed + k, _mm256_add_ps(conj(even), times_minus_i(conj(odd))));
  }
  for (; k < h; ++k) {
    const Complex a = y[k];
    const Complex b = fft::conj(y[h - k]);
    const Complex even = a + b;
    const Complex odd = (a - b) * fft::conj(twiddles[k]);
    packed[k] = fft::conj(Complex{even.re - odd.im, even.im + odd.re});
  }
}

}  // namespace nuv::fft::avx2

#else

namespace nuv::fft::avx2 {

void split_spectrum(const Complex*, const Complex*, Complex*, std::size_t) {
  fatal("fft kernel not built for this processor");
}
void merge_spectrum(const Complex*, const Complex*, Complex*, std::size_t) {
  fatal("fft kernel not built for this processor");
}

}  // namespace nuv::fft::avx2

#endif
