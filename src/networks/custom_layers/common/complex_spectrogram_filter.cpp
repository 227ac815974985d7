/*
 * Applies the deep filter by walking batch and bin, summing the complex products of coefficient
 * and spectrum taps read through each tensor's own strides, and writing one real and one imaginary
 * value per bin into a fresh contiguous output.
 */
#include "networks/custom_layers/common/complex_spectrogram_filter.h"

#include <cstddef>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/ops/strided_rows.h"

namespace nuv {

Tensor ComplexSpectrogramFilter::forward(Arenas& arenas, Tensor spectrum, Tensor coefficients) {
  if (spectrum.rank() != 4 || spectrum.extent(1) != 2) fatal("deep filter expects a spectrum of [B, 2, K, L]");
  if (coefficients.rank() != 4) fatal("deep filter expects coefficients of rank 4");
  const std::size_t batch = spectrum.extent(0);
  const std::size_t bins = spectrum.extent(2);
  const std::size_t taps = spectrum.extent(3);
  // Coefficients may be larger along any axis; only their leading [B, 2, K, L] corner is read.
  if (coefficients.extent(0) < batch || coefficients.extent(1) < 2 || coefficients.extent(2) < bins ||
      coefficients.extent(3) < taps) {
    fatal("deep filter coefficients are smaller than the spectrum");
  }
  // Every position the loops visit lies inside both geometries.
  check_reach(spectrum);
  check_reach(coefficients);

  Tensor output = arenas.heap().alloc_tensor({batch, 2, bins, 1});
  const std::ptrdiff_t* ss = spectrum.strides().data();
  const std::ptrdiff_t* ws = coefficients.strides().data();
  const float* s = spectrum.data();
  const float* w = coefficients.data();
  float* out = output.data();
  for (std::size_t b = 0; b < batch; ++b) {
    for (std::size_t k = 0; k < bins; ++k) {
      // Base offsets of position (b, 0, k, 0); the imaginary channel adds stride 1, and tap t adds
      // t times stride 3.
      const std::ptrdiff_t sb = static_cast<std::ptrdiff_t>(b) * ss[0] + static_cast<std::ptrdiff_t>(k) * ss[2];
      const std::ptrdiff_t wb = static_cast<std::ptrdiff_t>(b) * ws[0] + static_cast<std::ptrdiff_t>(k) * ws[2];
      float re = 0.0f;
      float im = 0.0f;
      for (std::size_t t = 0; t < taps; ++t) {
        const auto st = static_cast<std::ptrdiff_t>(t) * ss[3];
        const auto wt = static_cast<std::ptrdiff_t>(t) * ws[3];
        const float sr = s[sb + st];
        const float si = s[sb + ss[1] + st];
        const float wr = w[wb + wt];
        const float wi = w[wb + ws[1] + wt];
        const float product_re = wr * sr - wi * si;
        const float product_im = wi * sr + wr * si;
        re = re + product_re;
        im = im + product_im;
      }
      // The output is contiguous [B, 2, K, 1], so with K = 3 batch 1 writes its real parts at 6 +
      // k and its imaginary parts at 9 + k.
      out[(b * 2) * bins + k] = re;
      out[(b * 2 + 1) * bins + k] = im;
    }
  }
  coefficients.release();
  spectrum.release();
  return output;
}

}  // namespace nuv
