/*
 * Exchanges two axes of a tensor, either into a new stack-arena tensor or into a destination the
 * caller supplies. Both copy paths first pass through check_transpose, which validates both
 * geometries and maps the axes to padded indices. A contiguous swap of the last two axes runs the
 * batched transpose_2d kernel. That kernel tiles large matrices and moves 4 × 4 blocks with vector
 * shuffles. Every other case goes to transpose_copy_recursive, which reads the source with its two
 * strides exchanged through copy_rows.
 */
#include "tensor_engine/tensor/ops/transpose.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/strided_rows.h"

namespace nuv {

namespace {

// A matrix with both sides at most kPlainLimit is done as one tile; larger ones are split into
// kTile × kTile tiles.
constexpr std::size_t kPlainLimit = 64;
constexpr std::size_t kTile = 32;

// Four floats; the shuffles below are the builtin both compilers know.
typedef float Quad __attribute__((vector_size(16)));  // NOLINT(modernize-use-using)

// Copying through memcpy lets the source address be unaligned for the vector type.
Quad load_quad(const float* from) noexcept {
  Quad q;
  std::memcpy(&q, from, sizeof q);
  return q;
}

void store_quad(float* to, Quad q) noexcept { std::memcpy(to, &q, sizeof q); }

// Rows [r0, r1) × columns [c0, c1) of the transpose: 4 × 4 blocks moved as four
// vectors each (two rounds of shuffles), the ragged edges element by element.
void transpose_tile(const float* src, std::size_t rows, std::size_t cols, float* dst, std::size_t r0, std::size_t r1,
                    std::size_t c0, std::size_t c1) noexcept {
  std::size_t r = r0;
  // Only complete four-row bands take the vector path. The up to three remaining rows are handled
  // by the plain loop at the end.
  for (; r + 4 <= r1; r += 4) {
    std::size_t c = c0;
    for (; c + 4 <= c1; c += 4) {
      const float* in = src + r * cols + c;
      const Quad a = load_quad(in), b = load_quad(in + cols), e = load_quad(in + 2 * cols),
                 d = load_quad(in + 3 * cols);
      // The first round interleaves row pairs: ab_low = [a0, b0, a1, b1] and ab_high = [a2, b2,
      // a3, b3], and likewise for rows e and d.
      const Quad ab_low = __builtin_shufflevector(a, b, 0, 4, 1, 5);
      const Quad ab_high = __builtin_shufflevector(a, b, 2, 6, 3, 7);
      const Quad ed_low = __builtin_shufflevector(e, d, 0, 4, 1, 5);
      const Quad ed_high = __builtin_shufflevector(e, d, 2, 6, 3, 7);
      float* out = dst + c * rows + r;
      // The second round pairs the halves. [a0, b0, e0, d0] is column c of the four rows and
      // becomes destination row c; the next stores hold [a1, b1, e1, d1], [a2, b2, e2, d2] and
      // [a3, b3, e3, d3].
      store_quad(out, __builtin_shufflevector(ab_low, ed_low, 0, 1, 4, 5));
      store_quad(out + rows, __builtin_shufflevector(ab_low, ed_low, 2, 3, 6, 7));
      store_quad(out + 2 * rows, __builtin_shufflevector(ab_high, ed_high, 0, 1, 4, 5));
      store_quad(out + 3 * rows, __builtin_shufflevector(ab_high, ed_high, 2, 3, 6, 7));
    }
    // These are the leftover columns of this four-row band, fewer than four, copied one element at
    // a time.
    for (; c < c1; ++c) {
      for (std::size_t k = r; k < r + 4; ++k) dst[c * rows + k] = src[k * cols + c];
    }
  }
  for (; r < r1; ++r) {
    for (std::size_t c = c0; c < c1; ++c) dst[c * rows + r] = src[r * cols + c];
  }
}

// Checks both tensors for a transpose of `source` into `destination` and returns the
// padded entries of the two exchanged axes.
std::pair<std::size_t, std::size_t> check_transpose(const Tensor& source, const Tensor& destination, std::size_t dim1,
                                                    std::size_t dim2) {
  // dim1 and dim2 are validated against the source rank before the destination is inspected.
  const Dims4 expected = transposed_shape(source.shape(), dim1, dim2);
  check_rank(destination.rank());
  // The comparison uses padded four-entry forms, so the destination's rank may differ from the
  // source's only by leading extent-1 axes.
  if (own_dims(destination) != expected) fatal("transpose destination does not have the transposed shape");
  check_reach(source);
  check_reach(destination);
  // Tensor-relative axes become padded indices. For rank 3, first = 1, so dim1 = 0 maps to entry
  // 1.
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
  // The output's extents are the last rank entries of the padded transposed shape.
  Tensor output = arenas.stack().alloc(std::span<const std::size_t>(dims).last(input.rank()));
  const Tensor view = input.view();
  // Contiguous input tries the batched kernel, and transpose_copy still falls back when the
  // swapped axes are not the last two. Strided input goes straight to the general form.
  if (input.is_contiguous()) {
    transpose_copy(view, output, dim1, dim2);
  } else {
    transpose_copy_recursive(view, output, dim1, dim2);
  }
  return output;
}

void transpose_copy(const Tensor& source, Tensor& destination, std::size_t dim1, std::size_t dim2) {
  const auto [axis1, axis2] = check_transpose(source, destination, dim1, dim2);
  // The padded axis indices must be exactly 2 and 3, in either order.
  const bool last_two = std::min(axis1, axis2) == kMaxRank - 2 && std::max(axis1, axis2) == kMaxRank - 1;
  if (!last_two || !source.is_contiguous() || !destination.is_contiguous()) {
    transpose_copy_recursive(source, destination, dim1, dim2);
    return;
  }
  const Dims4 dims = own_dims(source);
  const std::size_t rows = dims[2];
  const std::size_t cols = dims[3];
  // The two outer padded axes fold into one batch count. Example: shape [2, 3, 4] pads to [1, 2,
  // 3, 4], giving 2 batches of 12 elements each. A transposed matrix has the same size, so batch b
  // sits at b × matrix in both buffers.
  const std::size_t batches = dims[0] * dims[1];
  const std::size_t matrix = rows * cols;
  // A matrix with no elements leaves nothing to move.
  if (matrix == 0) return;
  for (std::size_t b = 0; b < batches; ++b) {
    transpose_2d(source.data() + b * matrix, rows, cols, destination.data() + b * matrix);
  }
}

void transpose_copy_recursive(const Tensor& source, Tensor& destination, std::size_t dim1, std::size_t dim2) {
  const auto [axis1, axis2] = check_transpose(source, destination, dim1, dim2);
  // The source read in the destination's index order: its two axes exchanged.
  Strides4 strides = source.strides();
  // Example: a 3 × 4 source with strides [12, 12, 4, 1] is read with [12, 12, 1, 4]. Destination
  // element (j, i) then reads offset j + 4i, which is source (i, j).
  std::swap(strides[axis1], strides[axis2]);
  copy_rows(destination.data(), destination.strides(), source.data(), strides, own_dims(destination));
}

void transpose_2d(const float* src, std::size_t rows, std::size_t cols, float* dst) noexcept {
  // When both sides are at most 64, a single tile covers the whole matrix.
  if (rows <= kPlainLimit && cols <= kPlainLimit) {
    transpose_tile(src, rows, cols, dst, 0, rows, 0, cols);
    return;
  }
  // The last tile along each side may be shorter. For example, rows = 70 gives row tiles [0, 32),
  // [32, 64) and [64, 70).
  for (std::size_t r0 = 0; r0 < rows; r0 += kTile) {
    const std::size_t r1 = std::min(r0 + kTile, rows);
    for (std::size_t c0 = 0; c0 < cols; c0 += kTile) {
      transpose_tile(src, rows, cols, dst, r0, r1, c0, std::min(c0 + kTile, cols));
    }
  }
}

}  // namespace nuv
