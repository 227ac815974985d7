#pragma once

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The four per-channel vectors of a two-dimensional batch normalisation, Borrowed
// from the loaded model file.
struct BatchNorm2dParams {
  Tensor weight;        // scale γ
  Tensor bias;          // shift β
  Tensor running_mean;  // μ
  Tensor running_var;   // σ²
};

}  // namespace nuv
