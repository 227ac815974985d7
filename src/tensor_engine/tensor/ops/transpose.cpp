#include "tensor_engine/tensor/ops/transpose.h"

#include <algorithm>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/strided_rows.h"

namespace nuv {

namespace {

constexpr std::size_t kPlainLimit = 64;
constexpr std::size_t kTile = 32;

// Checks both tensors for a transpose of `source` into `destination` and returns the
// padded entries of the two exchanged axes.
std::pair<std::size_t, std::size_t> check_transpose(const Tensor& source, const Tensor& destination, std::size_t dim1,
                                                    std::size_t dim2) {
  const Dims4 expected = transposed_shape(source.shape(), dim1, dim2);
  check_rank(destination.rank());
  if (own_dims(destination) != expected) fatal("transpose destination does not have the transposed shape");
  check_reach(source);
  check_reach(destination);
  const std::size_t first = kMaxRank - source.rank();
  return {first + dim1, first + dim2};
}

}  // namespace

Dims4 transposed_shape(std::span<const std::size_t> shape, std::size_t dim1, std::size_t dim2) {
  if (dim1 == dim2) fatal("dim1 and dim2 must be different");
  Dims4 dims = right_aligned_dims(shape);
  const std::size_t first = kMaxRank - shape.size();
  checked_index(dim1, shape.size());
  checked_index(dim2, shape.size());
  std::swap(dims[first + dim1], dims[first + dim2]);
  return dims;
}

Tensor transpose(const Tensor& input, Arenas& arenas, std::size_t dim1, std::size_t dim2) {
  const Dims4 dims = transposed_shape(input.shape(), dim1, dim2);
  Tensor output = arenas.stack().alloc(std::span<const std::size_t>(dims).last(input.rank()));
  const Tensor view = input.view();
  if (input.is_contiguous()) {
    transpose_copy(view, output, dim1, dim2);
  } else {
    transpose_copy_recursive(view, output, dim1, dim2);
  }
  return output;
}

void transpose_copy(const Tensor& source, Tensor& destination, std::size_t dim1, std::size_t dim2) {
  const auto [axis1, axis2] = check_transpose(source, destination, dim1, dim2);
  const bool last_two = std::min(axis1, axis2) == kMaxRank - 2 && std::max(axis1, axis2) == kMaxRank - 1;
  if (!last_two || !source.is_contiguous() || !destination.is_contiguous()) {
    transpose_copy_recursive(source, destination, dim1, dim2);
    return;
  }
  const Dims4 dims = own_dims(source);
  const std::size_t rows = dims[2];
  const std::size_t cols = dims[3];
  const std::size_t batches = dims[0] * dims[1];
  const std::size_t matrix = rows * cols;
  if (matrix == 0) return;
  for (std::size_t b = 0; b < batches; ++b) {
    transpose_2d(source.data() + b * matrix, rows, cols, destination.data() + b * matrix);
  }
}

void transpose_copy_recursive(const Tensor& source, Tensor& destination, std::size_t dim1, std::size_t dim2) {
  const auto [axis1, axis2] = check_transpose(source, destination, dim1, dim2);
  // The source read in the destination's index order: its two axes exchanged.
  Strides4 strides = source.strides();
  std::swap(strides[axis1], strides[axis2]);
  copy_rows(destination.data(), destination.strides(), source.data(), strides, own_dims(destination));
}

void transpose_2d(const float* src, std::size_t rows, std::size_t cols, float* dst) noexcept {
  if (rows <= kPlainLimit && cols <= kPlainLimit) {
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t c = 0; c < cols; ++c) dst[c * rows + r] = src[r * cols + c];
    }
    return;
  }
  for (std::size_t r0 = 0; r0 < rows; r0 += kTile) {
    const std::size_t r1 = std::min(r0 + kTile, rows);
    for (std::size_t c0 = 0; c0 < cols; c0 += kTile) {
      const std::size_t c1 = std::min(c0 + kTile, cols);
      for (std::size_t r = r0; r < r1; ++r) {
        for (std::size_t c = c0; c < c1; ++c) dst[c * rows + r] = src[r * cols + c];
      }
    }
  }
}

}  // namespace nuv
