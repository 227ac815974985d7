#pragma once

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Copies the source's elements into the destination, each walked in its own row-major
// order: the k-th element of the source goes to the k-th position of the destination,
// for as many positions as the destination's shape holds. Every offset is checked
// against its tensor's len; a source with fewer elements than the destination's shape
// is a fatal error. Reads and writes only these tensors, releases neither.
void copy_strided(const Tensor& src, Tensor& dst);

}  // namespace nuv
