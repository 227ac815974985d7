#pragma once

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The ERB path's last step: the band gains of the mask, floored at 1e-4, spread over
// the bins by the inverse filterbank and multiplied into the assembled frame. A view
// over the inverse filterbank of the loaded model.
struct ErbMask {
  const Tensor* inverse_filterbank = nullptr;  // [E, F]

  // mask [1, 1, 1, E] (the mask block's output) and frame [1, 2, 1, F] (real parts,
  // then imaginary parts) are only read. Returns the enhanced frame [1, 2, F, 1] in
  // the heap arena, every element (frame · gain) / `divisor`:
  //   gains = max(mask, 1e-4) · inverse_filterbank   (NaN stays NaN),
  // computed in a stack tensor released before return.
  // Fatal: "Cannot broadcast dimension 3: original={F'} target={F}" when the gains'
  // bins differ from the frame's; a mask whose width is not the filterbank's rows.
  [[nodiscard]] Tensor apply(Arenas& arenas, const Tensor& mask, const Tensor& frame, float divisor) const;
};

}  // namespace nuv
