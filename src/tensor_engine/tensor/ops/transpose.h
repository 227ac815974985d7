#pragma once

#include <cstddef>
#include <span>

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/shape.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Axis arguments count from the first of the tensor's own axes (0 = outermost of its
// rank axes, not of the four padded entries). None of these operations releases its
// input; every bound is checked before an element moves (fatal index error).

// The four-entry right-aligned form of `shape` (1 to 4 extents) with the extents at
// dim1 and dim2 exchanged. dim1 == dim2 fails with "dim1 and dim2 must be different"
// before anything else is checked; an axis at or beyond the rank is an index error.
Dims4 transposed_shape(std::span<const std::size_t> shape, std::size_t dim1, std::size_t dim2);

// A new contiguous tensor of the input's rank with axes dim1 and dim2 exchanged, in
// the stack arena (storage Stack). The caller releases it, in stack order.
[[nodiscard]] Tensor transpose(const Tensor& input, Arenas& arenas, std::size_t dim1, std::size_t dim2);

// Writes the transposed source into `destination`, whose shape must be the transposed
// shape (fatal otherwise). A contiguous pair exchanging the last two axes takes the
// (batched) two-dimensional kernel below; everything else the general form.
void transpose_copy(const Tensor& source, Tensor& destination, std::size_t dim1, std::size_t dim2);

// The general form of transpose_copy: any rank, any strides on both sides.
void transpose_copy_recursive(const Tensor& source, Tensor& destination, std::size_t dim1, std::size_t dim2);

// The two-dimensional kernel over raw contiguous memory: dst[c × rows + r] =
// src[r × cols + c]. A side above 64 is copied in 32 × 32 tiles (row tiles outermost)
// so both sides stay in cache; smaller matrices are one tile. Within a tile, 4 × 4
// blocks move as vectors and the ragged edges element by element. The caller
// has checked that rows × cols elements fit both buffers; they must not overlap.
void transpose_2d(const float* src, std::size_t rows, std::size_t cols, float* dst) noexcept;

}  // namespace nuv
