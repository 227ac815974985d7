#pragma once

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// target ← target + addend, element by element, pairing elements by their index (so
// a transposed view adds by logical position, not by memory order). Any strides on
// either side. The two must have the same shape (a leading extent 1 beyond the rank
// makes no difference): different shapes are a fatal error, never a partial sum.
// A target without elements is left untouched. Neither tensor is released.
void add_assign(Tensor& target, const Tensor& addend);

}  // namespace nuv
