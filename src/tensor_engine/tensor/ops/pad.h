#pragma once

#include <cstddef>

#include "tensor_engine/arena/stack_arena.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Zero padding of the last two axes: left and right widen the last axis (width), top
// and bottom lengthen the one before it (height). The padding value is always 0.
struct Padding {
  std::size_t left = 0;
  std::size_t right = 0;
  std::size_t top = 0;
  std::size_t bottom = 0;
};

// The input's four right-aligned extents with the width grown by left + right and
// the height by top + bottom. Vertical padding of a rank-1 input is a fatal index
// error (its height is not one of its axes); an overflowing extent is fatal.
Dims4 padded_dims(const Tensor& input, const Padding& padding);

// A new contiguous tensor of the padded shape and the input's rank, in the stack
// arena (storage Stack). The input, of any strides, is not released.
[[nodiscard]] Tensor pad(const Tensor& input, const Padding& padding, StackArena& stack);

// Writes the padded input into `output`, which must be contiguous and of the padded
// shape (fatal otherwise). With vertical padding every element of the output is
// zeroed first; without it each row is written in full (left zeros, the input row,
// right zeros). Nothing beyond the output's shape is written. Every bound is checked
// before an element moves.
void pad_into(const Tensor& input, Tensor& output, const Padding& padding);

}  // namespace nuv
