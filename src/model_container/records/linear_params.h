#pragma once

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The weight and bias pair of a linear layer (the same layout serves the convolution
// layers). Both tensors are Borrowed views into the loaded model file; the record lives
// in its decoded model and is released with it.
struct LinearParams {
  Tensor weight;
  OptionalTensor bias;  // absent for layers without a bias
};

}  // namespace nuv
