#pragma once

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// One GRU layer, Borrowed from the loaded model file. Both weights are right operands
// ([I, 3H] and [H, 3H]); columns and bias entries are in gate order r, z, n.
struct GruLayerParams {
  Tensor weight_ih;
  Tensor weight_hh;
  OptionalTensor bias_ih;
  OptionalTensor bias_hh;
};

}  // namespace nuv
