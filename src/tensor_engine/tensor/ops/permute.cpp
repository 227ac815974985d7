/*
 * Copies a tensor with its axes reordered into a contiguous destination. permute and
 * permute_to_heap check a rank-4 order, size the output from it, allocate in the stack or heap
 * arena and call permute_copy. permute_copy validates the order and both tensors and builds a
 * source view whose extents and strides follow the destination's index order. A contiguous source
 * in one of four known orders goes to a kernel of batched two-dimensional transposes; any other
 * source goes through copy_rows.
 */
#include "tensor_engine/tensor/ops/permute.h"

#include <algorithm>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/strided_rows.h"
#include "tensor_engine/tensor/ops/transpose.h"

namespace nuv {

namespace {

constexpr const char* kRankZero = "internal error: entered unreachable code: ndim must be between 1 and 4";

// Fatal index error unless `axes` holds each of 0 … rank − 1 exactly once.
void check_permutation(std::span<const std::size_t> axes, std::size_t rank) {
  if (axes.size() != rank) index_error(axes.size(), rank + 1);
  // Each entry passes checked_index against rank, at most kMaxRank, before it indexes seen, so a
  // repeat is caught without leaving the array.
  std::array<bool, kMaxRank> seen{};
  for (const std::size_t axis : axes) {
    checked_index(axis, rank);
    if (seen[axis]) fatal("permute axis order repeats an axis");
    seen[axis] = true;
  }
}

// The extents of a contiguous source of `rank` axes for a kernel, after checking the
// source and that its element count fits the destination.
Dims4 kernel_extents(const Tensor& source, std::size_t rank, std::size_t destination_len) {
  if (source.rank() != rank) index_error(rank - 1, source.rank());
  if (!source.is_contiguous()) fatal("permute kernels need a contiguous source");
  check_reach(source);
  // The kernels write the source's element count into raw memory, so that count must fit
  // destination_len.
  check_range(0, source.element_count(), destination_len);
  return own_dims(source);
}

bool same_order(std::span<const std::size_t> axes, std::initializer_list<std::size_t> order) {
  // The four-iterator form also compares lengths, so an order of another size never matches.
  return std::equal(axes.begin(), axes.end(), order.begin(), order.end());
}

Dims4 permuted_dims(const Tensor& input, const AxisOrder& axes) {
  // Entries are range-checked before the rank, so an entry of 4 or more is reported first.
  for (const std::size_t axis : axes) checked_index(axis, kMaxRank);
  if (input.rank() != kMaxRank) index_error(kMaxRank - 1, input.rank());
  check_permutation(axes, kMaxRank);
  const Dims4& s = input.dims();
  // Example: extents [2, 3, 4, 5] with order {0, 2, 3, 1} give [2, 4, 5, 3].
  return {s[axes[0]], s[axes[1]], s[axes[2]], s[axes[3]]};
}

}  // namespace

Tensor permute(const Tensor& input, Arenas& arenas, const AxisOrder& axes) {
  const Dims4 dims = permuted_dims(input, axes);
  Tensor output = arenas.stack().alloc(dims);
  permute_copy(input.view(), output, axes);
  return output;
}

Tensor permute_to_heap(const Tensor& input, Arenas& arenas, const AxisOrder& axes) {
  const Dims4 dims = permuted_dims(input, axes);
  Tensor output = arenas.heap().alloc_tensor(dims);
  permute_copy(input.view(), output, axes);
  return output;
}

void permute_copy(const Tensor& source, Tensor& destination, std::span<const std::size_t> axes) {
  const std::size_t rank = source.rank();
  if (rank == 0) fatal(kRankZero);
  check_rank(rank);
  // A rank-1 "permutation" is a plain copy; its order is not consulted.
  const std::array<std::size_t, 1> identity{0};
  if (rank == 1) axes = identity;
  check_permutation(axes, rank);

  // The source read in the destination's index order.
  const std::size_t first = kMaxRank - rank;
  Dims4 dims{1, 1, 1, 1};
  Strides4 strides{0, 0, 0, 0};
  for (std::size_t k = 0; k < rank; ++k) {
    dims[first + k] = source.extent(axes[k]);
    // Example: a rank-3 source [A, B, C] with strides [B·C, C, 1] and order {0, 2, 1} gives dims
    // [1, A, C, B] and strides [0, B·C, 1, C]; the leading axis has extent 1, so its stride 0 is
    // never stepped.
    strides[first + k] = source.stride(axes[k]);
  }
  check_rank(destination.rank());
  if (own_dims(destination) != dims || !destination.is_contiguous()) {
    fatal("permute destination must be contiguous and of the permuted shape");
  }
  check_reach(source);
  check_reach(destination);

  // Only a contiguous source has the plain layout the kernels assume; a strided one falls through
  // to copy_rows.
  if (source.is_contiguous()) {
    float* out = destination.data();
    const std::size_t out_len = destination.len();
    if (rank == 3 && same_order(axes, {0, 2, 1})) return permute_kernel_3d_swap_last(source, out, out_len);
    if (rank == 4 && same_order(axes, {0, 1, 3, 2})) return permute_kernel_4d_swap_last(source, out, out_len);
    if (rank == 4 && same_order(axes, {0, 2, 3, 1})) return permute_kernel_4d_a(source, out, out_len);
    if (rank == 4 && same_order(axes, {0, 3, 1, 2})) return permute_kernel_4d_b(source, out, out_len);
  }
  copy_rows(destination.data(), destination.strides(), source.data(), strides, dims);
}

void permute_kernel_3d_swap_last(const Tensor& source, float* destination, std::size_t destination_len) {
  // Extents are right-aligned, so for rank 3 d[0] is 1 and d[1] is A: each of the A blocks of B ×
  // C is transposed into its own block of the destination.
  const Dims4 d = kernel_extents(source, 3, destination_len);
  const std::size_t matrix = d[2] * d[3];
  if (matrix == 0) return;
  for (std::size_t a = 0; a < d[1]; ++a) {
    transpose_2d(source.data() + a * matrix, d[2], d[3], destination + a * matrix);
  }
}

void permute_kernel_4d_swap_last(const Tensor& source, float* destination, std::size_t destination_len) {
  const Dims4 d = kernel_extents(source, 4, destination_len);
  const std::size_t matrix = d[2] * d[3];
  if (matrix == 0) return;
  for (std::size_t ab = 0; ab < d[0] * d[1]; ++ab) {
    transpose_2d(source.data() + ab * matrix, d[2], d[3], destination + ab * matrix);
  }
}

void permute_kernel_4d_a(const Tensor& source, float* destination, std::size_t destination_len) {
  // Per outer index: [B, C·D] becomes [C·D, B].
  const Dims4 d = kernel_extents(source, 4, destination_len);
  const std::size_t matrix = d[1] * d[2] * d[3];
  if (matrix == 0) return;
  for (std::size_t a = 0; a < d[0]; ++a) {
    // Transposing the B × (C·D) block of each outer index gives (C·D) × B, laid out as [C, D, B],
    // the order (0, 2, 3, 1).
    transpose_2d(source.data() + a * matrix, d[1], d[2] * d[3], destination + a * matrix);
  }
}

void permute_kernel_4d_b(const Tensor& source, float* destination, std::size_t destination_len) {
  // Per outer index: [B·C, D] becomes [D, B·C].
  const Dims4 d = kernel_extents(source, 4, destination_len);
  const std::size_t matrix = d[1] * d[2] * d[3];
  if (matrix == 0) return;
  for (std::size_t a = 0; a < d[0]; ++a) {
    // Transposing the (B·C) × D block gives D × (B·C), laid out as [D, B, C], the order (0, 3, 1,
    // 2).
    transpose_2d(source.data() + a * matrix, d[1] * d[2], d[3], destination + a * matrix);
  }
}

}  // namespace nuv
