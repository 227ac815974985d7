#pragma once

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Copies the source's elements into the destination, pairing them by their rank in
// the row-major order of each side (last axis fastest). With equal shapes that is
// destination[i] = source[i] for every index i; with shapes of equal element count
// it is a copy with a reshape. Any non-negative strides on either side.
//
// The destination's shape decides the count n; a source whose shape holds fewer
// than n elements is a fatal index error, as is any geometry that reaches beyond its
// tensor's len. Both are checked before anything is written. A destination without
// elements copies nothing. Neither tensor is released. The two should not overlap.
//
// Paths, chosen by layout: one block move when both sides are contiguous; row-wise
// moves (runs of unit stride copied as blocks) when the shapes match or one side can
// take the other's shape; an element walk otherwise.
void copy_strided(Tensor& destination, const Tensor& source);

}  // namespace nuv
