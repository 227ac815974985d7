#pragma once

#include <cstddef>

#include "tensor_engine/arena/stack_arena.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The column matrix of a [C, L] sequence (its last two extents): the contiguous
// [C·k, out_length] Stack tensor whose element at row c·k + j and column t is
// P[c, t·s + j·d], P being the input with p zeros before and after. With the weight
// [out, C·k] it turns a one-dimensional convolution into one matrix product. Consumes
// the input.
//
// Fatal: an input of rank below 2 (index error) or not contiguous, a zero stride
// ("attempt to divide by zero"), and an out_length whose last tap would lie beyond the
// padded input (index error); all before anything is allocated.
[[nodiscard]] Tensor im2col_1d(StackArena& stack, Tensor input, std::size_t kernel, std::size_t stride,
                               std::size_t padding, std::size_t dilation, std::size_t out_length);

}  // namespace nuv
