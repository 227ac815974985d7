#pragma once

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The outputs of the two attention-pooling heads of an analysis network, each
// [1, O] in the heap arena; the caller releases them.
struct AnalysisHeads {
  Tensor first;
  Tensor second;
};

}  // namespace nuv
