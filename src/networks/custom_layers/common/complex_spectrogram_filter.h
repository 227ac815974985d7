#pragma once

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The deep filter: a complex multiply-and-sum of per-bin coefficients over the frames of
// a spectrogram window. Holds no data.
struct ComplexSpectrogramFilter {
  // spectrum [B, 2, K, L] (channel 0 real, 1 imaginary; K bins; L frames) and coefficients
  // read at the same (b, channel, k, t) through their own strides; both are consumed, the
  // coefficients first. Returns [B, 2, K, 1] in the heap arena:
  //   out[b, 0, k] = Σ_t (Wr·Sr − Wi·Si),   out[b, 1, k] = Σ_t (Wi·Sr + Wr·Si),
  // each sum starting at 0 and adding tap t = 0 … L − 1 in ascending order, the complex
  // product formed before it is added. Tap t multiplies frame t, so the filter order is L.
  // Fatal: a spectrum of rank other than 4 or without exactly 2 channels, coefficients of
  // rank other than 4 or smaller than the spectrum along any axis.
  [[nodiscard]] static Tensor forward(Arenas& arenas, Tensor spectrum, Tensor coefficients);
};

}  // namespace nuv
