#pragma once

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The weight and bias pair of a one-dimensional convolution, stored like a linear
// layer's. Both tensors are Borrowed views into the loaded model file.
struct Conv1dParams {
  Tensor weight;
  OptionalTensor bias;  // absent for convolutions without a bias
};

}  // namespace nuv
