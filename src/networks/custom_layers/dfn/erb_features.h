#pragma once

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The ERB-band features of a spectrum window: the power of every bin summed into
// bands by the model's filterbank, in a compressed log scale. A view over the
// filterbank of the loaded model, which must outlive it.
struct ErbFeatures {
  const Tensor* filterbank = nullptr;  // [F, E]
  bool log = true;                     // always set for the networks of this library

  // window [B, 2, F, T] (channel 0 real, 1 imaginary; any strides), consumed; only
  // batch entry 0 is read. Returns [1, 1, T, E] in the heap arena:
  //   P[t][f] = Im² + Re² of bin f in frame t,   Q = P · filterbank,
  //   with `log`: Q = (10 · log10(Q + 1e-10)) / 40, in that order.
  // P is stack scratch, released before return.
  // Fatal: a window of another rank or without two channels, a filterbank that does
  // not have F rows.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor window) const;
};

}  // namespace nuv
