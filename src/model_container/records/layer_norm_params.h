#pragma once

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The scale (gamma) and shift (beta) of a layer normalisation, borrowed from the
// model file; either may be absent (no scale, no shift). The attention-pooling head
// carries them as its `norm_weight` and `norm_bias`.
struct LayerNormParams {
  OptionalTensor weight;
  OptionalTensor bias;
};

}  // namespace nuv
