/*
 * Computes a forward complex DFT as a chain of self-sorting passes that the constructor plans
 * once. Each radix from fft_radices(n) becomes a Pass that holds its sizes and its offsets into
 * shared twiddle, root and AVX2 lane tables, all built before any transform runs. forward walks
 * the passes in order, alternating between the output and work buffers. It sends each pass either
 * to the AVX2 kernel through a PassView or to the portable radix-2, 3, 4 or 5 templates or the
 * generic pass. The stride grows by each radix and the sub-transform length shrinks by it, so
 * every pass reads what the previous one wrote.
 */
#include "processing/stft/fft/mixed_radix_fft.h"

#include <cmath>
#include <numbers>

#include "processing/stft/fft/fft_factors.h"
#include "processing/stft/fft/mixed_radix_avx2.h"
#include "tensor_engine/fatal_error.h"

namespace nuv::fft {
namespace {

// e^(-2 pi i num/den), reduced in integers first so that large arguments keep
// their precision.
Complex unit_root(std::size_t num, std::size_t den) {
  // The angle is formed in double, and only its cosine and sine are rounded to float.
  const double angle = -2.0 * std::numbers::pi * static_cast<double>(num % den) / static_cast<double>(den);
  return {static_cast<float>(std::cos(angle)), static_cast<float>(std::sin(angle))};
}

// -i * a
inline Complex times_minus_i(Complex a) { return {a.im, -a.re}; }

// Each pass reads sequence element (j + m r) of `stride` interleaved sequences,
// computes the radix-p butterfly over r, multiplies output k by the twiddle
// w^(jk) and stores it at element (p j + k) of p * stride interleaved sequences.
// The loop over the interleaved sequences is innermost and contiguous.

template <bool kTwiddled>
void radix2_pass(std::size_t m, std::size_t s, const Complex* tw, const Complex* __restrict x, Complex* __restrict y) {
  // As an illustration, with s = 1 and m = 3, j = 1 reads x[1] and x[4] and writes y[2] and y[3].
  // For radix 2 the twiddle index (p - 1) j + k - 1 is just j.
  for (std::size_t j = 0; j < m; ++j) {
    const Complex* a0 = x + s * j;
    const Complex* a1 = a0 + s * m;
    Complex* b0 = y + s * 2 * j;
    Complex* b1 = b0 + s;
    // At j == 0 every twiddle is w^0 = 1, so its multiplications are skipped. With kTwiddled
    // false, which forward picks when m is 1, j is only ever 0.
    if (!kTwiddled || j == 0) {
      for (std::size_t q = 0; q < s; ++q) {
        const Complex u = a0[q], v = a1[q];
        b0[q] = u + v;
        b1[q] = u - v;
      }
    } else {
      const Complex w1 = tw[j];
      for (std::size_t q = 0; q < s; ++q) {
        const Complex u = a0[q], v = a1[q];
        b0[q] = u + v;
        b1[q] = (u - v) * w1;
      }
    }
  }
}

template <bool kTwiddled>
void radix3_pass(std::size_t m, std::size_t s, const Complex* tw, const Complex* __restrict x, Complex* __restrict y) {
  constexpr float kSin60 = 0.866025403784438646763723170752936183f;
  for (std::size_t j = 0; j < m; ++j) {
    const Complex* a0 = x + s * j;
    const Complex* a1 = a0 + s * m;
    const Complex* a2 = a1 + s * m;
    Complex* b0 = y + s * 3 * j;
    Complex* b1 = b0 + s;
    Complex* b2 = b1 + s;
    const bool plain = !kTwiddled || j == 0;
    // On the plain path w1 and w2 are set to one and never read.
    const Complex w1 = plain ? Complex{1, 0} : tw[2 * j];
    const Complex w2 = plain ? Complex{1, 0} : tw[2 * j + 1];
    for (std::size_t q = 0; q < s; ++q) {
      const Complex t1 = a1[q] + a2[q];
      const Complex t2 = a1[q] - a2[q];
      // With w = e^(-2 pi i/3), c + d and c - d are a0 + a1 w + a2 w^2 and a0 + a1 w^2 + a2 w,
      // that is a0 - (a1 + a2)/2 minus or plus i sin60 (a1 - a2).
      const Complex c = a0[q] - t1 * 0.5f;
      const Complex d = times_minus_i(t2) * kSin60;
      b0[q] = a0[q] + t1;
      if (plain) {
        b1[q] = c + d;
        b2[q] = c - d;
      } else {
        b1[q] = (c + d) * w1;
        b2[q] = (c - d) * w2;
      }
    }
  }
}

template <bool kTwiddled>
void radix4_pass(std::size_t m, std::size_t s, const Complex* tw, const Complex* __restrict x, Complex* __restrict y) {
  for (std::size_t j = 0; j < m; ++j) {
    const Complex* a0 = x + s * j;
    const Complex* a1 = a0 + s * m;
    const Complex* a2 = a1 + s * m;
    const Complex* a3 = a2 + s * m;
    Complex* b0 = y + s * 4 * j;
    Complex* b1 = b0 + s;
    Complex* b2 = b1 + s;
    Complex* b3 = b2 + s;
    if (!kTwiddled || j == 0) {
      for (std::size_t q = 0; q < s; ++q) {
        const Complex t0 = a0[q] + a2[q], t1 = a0[q] - a2[q];
        // t3 = -i (a1 - a3) makes b1 = a0 - i a1 - a2 + i a3, the k = 1 output with root -i.
        const Complex t2 = a1[q] + a3[q], t3 = times_minus_i(a1[q] - a3[q]);
        b0[q] = t0 + t2;
        b1[q] = t1 + t3;
        b2[q] = t0 - t2;
        b3[q] = t1 - t3;
      }
    } else {
      const Complex w1 = tw[3 * j], w2 = tw[3 * j + 1], w3 = tw[3 * j + 2];
      for (std::size_t q = 0; q < s; ++q) {
        const Complex t0 = a0[q] + a2[q], t1 = a0[q] - a2[q];
        const Complex t2 = a1[q] + a3[q], t3 = times_minus_i(a1[q] - a3[q]);
        b0[q] = t0 + t2;
        b1[q] = (t1 + t3) * w1;
        b2[q] = (t0 - t2) * w2;
        b3[q] = (t1 - t3) * w3;
      }
    }
  }
}

template <bool kTwiddled>
void radix5_pass(std::size_t m, std::size_t s, const Complex* tw, const Complex* __restrict x, Complex* __restrict y) {
  // cos and sin of 2 pi / 5 and 4 pi / 5.
  constexpr float c1 = 0.309016994374947424102293417182819059f;
  constexpr float c2 = -0.809016994374947424102293417182819059f;
  constexpr float s1 = 0.951056516295153572116439333379382143f;
  constexpr float s2 = 0.587785252292473129168705954639072769f;
  for (std::size_t j = 0; j < m; ++j) {
    const Complex* a0 = x + s * j;
    const Complex* a1 = a0 + s * m;
    const Complex* a2 = a1 + s * m;
    const Complex* a3 = a2 + s * m;
    const Complex* a4 = a3 + s * m;
    Complex* b0 = y + s * 5 * j;
    Complex* b1 = b0 + s;
    Complex* b2 = b1 + s;
    Complex* b3 = b2 + s;
    Complex* b4 = b3 + s;
    const bool plain = !kTwiddled || j == 0;
    Complex w1{1, 0}, w2{1, 0}, w3{1, 0}, w4{1, 0};
    if (!plain) {
      w1 = tw[4 * j];
      w2 = tw[4 * j + 1];
      w3 = tw[4 * j + 2];
      w4 = tw[4 * j + 3];
    }
    for (std::size_t q = 0; q < s; ++q) {
      const Complex u = a0[q];
      const Complex t1 = a1[q] + a4[q], t2 = a2[q] + a3[q];
      const Complex t3 = a1[q] - a4[q], t4 = a2[q] - a3[q];
      // Outputs 1 and 4 share the cosine part r1, and outputs 2 and 3 share r2. The sine parts i1
      // and i2 enter each pair with opposite signs.
      const Complex r1 = u + t1 * c1 + t2 * c2;
      const Complex r2 = u + t1 * c2 + t2 * c1;
      // -i times the odd parts.
      const Complex i1 = times_minus_i(t3 * s1 + t4 * s2);
      const Complex i2 = times_minus_i(t3 * s2 - t4 * s1);
      b0[q] = u + t1 + t2;
      if (plain) {
        b1[q] = r1 + i1;
        b2[q] = r2 + i2;
        b3[q] = r2 - i2;
        b4[q] = r1 - i1;
      } else {
        b1[q] = (r1 + i1) * w1;
        b2[q] = (r2 + i2) * w2;
        b3[q] = (r2 - i2) * w3;
        b4[q] = (r1 - i1) * w4;
      }
    }
  }
}

// Any odd radix p: the pairs r and p - r share one cosine and one sine, which
// halves the multiplications of the direct sum.
void generic_pass(std::size_t p, std::size_t m, std::size_t s, const Complex* tw, const Complex* roots,
                  const Complex* __restrict x, Complex* __restrict y) {
  // sums and diffs hold the pairs r = 1 .. half and are sized for kMaxGenericRadix, the largest p
  // the constructor accepts; for p = 7, half = 3.
  const std::size_t half = (p - 1) / 2;
  Complex sums[kMaxGenericRadix / 2 + 1];
  Complex diffs[kMaxGenericRadix / 2 + 1];
  for (std::size_t j = 0; j < m; ++j) {
    const Complex* a = x + s * j;
    Complex* b = y + s * p * j;
    // m == 1 leaves only j = 0, so this pass makes no twiddle multiplications.
    const bool plain = m == 1 || j == 0;
    const Complex* w = tw + (p - 1) * j;
    for (std::size_t q = 0; q < s; ++q) {
      const Complex a0 = a[q];
      Complex total = a0;
      for (std::size_t r = 1; r <= half; ++r) {
        // Element j + m r of sequence q sits s m r values after a[q].
        const Complex u = a[q + s * m * r], v = a[q + s * m * (p - r)];
        sums[r] = u + v;
        diffs[r] = u - v;
        total = total + sums[r];
      }
      b[q] = total;
      for (std::size_t k = 1; k <= half; ++k) {
        Complex even = a0;
        Complex odd{0, 0};
        std::size_t index = 0;
        for (std::size_t r = 1; r <= half; ++r) {
          // index tracks r k mod p by adding k and wrapping once, which is enough because k < p;
          // for p = 7 and k = 3 it runs 3, 6, 2.
          index += k;
          if (index >= p) index -= p;
          // roots[index] = cos - i sin of 2 pi index / p.
          even = even + sums[r] * roots[index].re;
          odd = odd + diffs[r] * roots[index].im;
        }
        // a_r w^(rk) + a_(p-r) w^(-rk) = sum cos -/+ i diff sin; roots hold -sin.
        const Complex rot{-odd.im, odd.re};  // i * odd, odd carrying -sin
        Complex lo = even + rot;
        Complex hi = even - rot;
        if (!plain) {
          // Output k uses w[k - 1] and output p - k uses w[p - k - 1], following the (p - 1) j + k
          // - 1 layout that the constructor builds.
          lo = lo * w[k - 1];
          hi = hi * w[p - k - 1];
        }
        b[q + s * k] = lo;
        b[q + s * (p - k)] = hi;
      }
    }
  }
}

}  // namespace

// stride starts at 1 and length at n. Each pass takes m = length / p, which truncates unless p
// divides the current length.
MixedRadixFft::MixedRadixFft(std::size_t n, FftKernel kernel) : n_(n), kernel_(kernel) {
  if (n == 0) fatal("fft length must be >= 1");
  if (!fft_kernel_supported(kernel)) fatal("fft kernel not supported by this processor");
  const bool wide = kernel == FftKernel::avx2;
  std::size_t stride = 1;
  std::size_t length = n;  // length of each interleaved sub-transform
  // If the radices were 4 then 3 for n = 12, the first pass has m = 3, stride 1 and twiddles e^(-2
  // pi i jk/12), and the second has m = 1 and stride 4, so it needs only the unit twiddles of j =
  // 0.
  for (std::size_t p : fft_radices(n)) {
    if (p > kMaxGenericRadix) fatal("fft radix too large for the mixed-radix passes");
    const std::size_t m = length / p;
    // The offsets are the table sizes before this pass appends anything, so each one marks the
    // start of the pass's own entries.
    Pass pass{p, m, stride, twiddles_.size(), roots_.size(), lane_twiddles_.size(), out_index_.size()};
    for (std::size_t j = 0; j < m; ++j) {
      for (std::size_t k = 1; k < p; ++k) twiddles_.push_back(unit_root(j * k, length));
    }
    // Roots are stored only where a kernel may read them: for a radix above 5, which takes the
    // generic butterfly, and for every radix under AVX2.
    if (p > 5 || wide) {
      for (std::size_t k = 0; k < p; ++k) roots_.push_back(unit_root(k, p));
    }
    // The aligned AVX2 pass reads no lane tables, so they are built only for strides that go to
    // the lane pass.
    if (wide && stride % 4 != 0) {
      // Values t = stride j + q, four consecutive t to a vector; the last
      // vector is padded with unit twiddles and index 0, neither ever used.
      const std::size_t count = m * stride;
      const std::size_t padded = (count + 3) / 4 * 4;
      for (std::size_t t = 0; t < padded; ++t) {
        // t = stride j + q maps to p j stride + q, which is element p j of sequence q. For stride
        // 3, p = 2 and t = 4, this gives j = 1, q = 1 and index 7.
        out_index_.push_back(t < count ? p * (t / stride) * stride + t % stride : 0);
      }
      // Each block of four t adds 16 floats per k, matching the lane pass's reads at block (p - 1)
      // 16 + 16 (k - 1). A count of 6 is padded to 8.
      for (std::size_t block = 0; block < padded; block += 4) {
        for (std::size_t k = 1; k < p; ++k) {
          Complex w[4];
          for (std::size_t lane = 0; lane < 4; ++lane) {
            const std::size_t t = block + lane;
            w[lane] = t < count ? unit_root((t / stride) * k, length) : Complex{1.0f, 0.0f};
          }
          for (const Complex& v : w) lane_twiddles_.insert(lane_twiddles_.end(), {v.re, v.re});
          for (const Complex& v : w) lane_twiddles_.insert(lane_twiddles_.end(), {v.im, v.im});
        }
      }
    }
    passes_.push_back(pass);
    // The next pass sees p times as many interleaved sequences, each of length m.
    stride *= p;
    length = m;
  }
}

void MixedRadixFft::forward(const Complex* x, Complex* y, Complex* work) const {
  const std::size_t count = passes_.size();
  // With no passes, the single value is copied through.
  if (count == 0) {
    y[0] = x[0];
    return;
  }
  // Ping-pong so that the last pass lands in y.
  const Complex* src = x;
  for (std::size_t i = 0; i < count; ++i) {
    // The pass with an even number of passes still to follow writes y. With three passes, pass 0
    // writes y, pass 1 writes work and pass 2 writes y, so only the first pass reads x and no pass
    // writes it.
    Complex* dst = ((count - 1 - i) % 2 == 0) ? y : work;
    const Pass& ps = passes_[i];
    const Complex* tw = twiddles_.data() + ps.twiddles;
    // The AVX2 kernel dispatches every radix itself and takes pointers into the shared tables at
    // this pass's offsets.
    if (kernel_ == FftKernel::avx2) {
      const avx2::PassView view{ps.radix,
                                ps.m,
                                ps.stride,
                                tw,
                                roots_.data() + ps.roots,
                                lane_twiddles_.data() + ps.lane_twiddles,
                                out_index_.data() + ps.out_index};
      avx2::run_pass(view, src, dst);
      src = dst;
      continue;
    }
    // m == 1 leaves only j = 0, whose twiddles are all one, so the untwiddled template is chosen.
    const bool twiddled = ps.m > 1;
    switch (ps.radix) {
      case 2:
        twiddled ? radix2_pass<true>(ps.m, ps.stride, tw, src, dst) : radix2_pass<false>(ps.m, ps.stride, tw, src, dst);
        break;
      case 3:
        twiddled ? radix3_pass<true>(ps.m, ps.stride, tw, src, dst) : radix3_pass<false>(ps.m, ps.stride, tw, src, dst);
        break;
      case 4:
        twiddled ? radix4_pass<true>(ps.m, ps.stride, tw, src, dst) : radix4_pass<false>(ps.m, ps.stride, tw, src, dst);
        break;
      case 5:
        twiddled ? radix5_pass<true>(ps.m, ps.stride, tw, src, dst) : radix5_pass<false>(ps.m, ps.stride, tw, src, dst);
        break;
      default:
        // Radices other than 2, 3, 4 and 5 go to the generic pass with their stored roots.
        generic_pass(ps.radix, ps.m, ps.stride, tw, roots_.data() + ps.roots, src, dst);
        break;
    }
    src = dst;
  }
}

}  // namespace nuv::fft
