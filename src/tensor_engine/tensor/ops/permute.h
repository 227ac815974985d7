#pragma once

#include <array>
#include <cstddef>
#include <span>

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// An axis order: entry k names the input axis that becomes output axis k, so the
// output's extent k is the input's extent along axes[k]. Callers pass permutations.
using AxisOrder = std::array<std::size_t, 4>;

// A new contiguous rank-4 tensor with the input's axes reordered, in the stack arena
// (storage Stack). An axis entry of 4 or more, an order that is not a permutation and
// an input of another rank are fatal index errors. The input is not released.
[[nodiscard]] Tensor permute(const Tensor& input, Arenas& arenas, const AxisOrder& axes);

// The same in a heap-arena block (storage Heap), for results that outlive the step.
[[nodiscard]] Tensor permute_to_heap(const Tensor& input, Arenas& arenas, const AxisOrder& axes);

// Fills `destination` (contiguous, of the permuted shape; fatal otherwise) with the
// source's axes reordered by `axes`, one entry per source axis, a permutation. A
// rank-0 source fails with "internal error: entered unreachable code: ndim must be
// between 1 and 4". A contiguous source whose order matches one of the kernels below
// takes it; every other source takes a general loop that honours any strides.
void permute_copy(const Tensor& source, Tensor& destination, std::span<const std::size_t> axes);

// Fixed-pattern kernels: a contiguous source (of the named rank) scattered into
// `destination_len` elements of contiguous memory. Each one is a batch of
// two-dimensional transposes. The source's extents [A, B, C(, D)] become:
//   3d_swap_last  (0, 2, 1)     [A, C, B]
//   4d_swap_last  (0, 1, 3, 2)  [A, B, D, C]
//   4d_a          (0, 2, 3, 1)  [A, C, D, B]
//   4d_b          (0, 3, 1, 2)  [A, D, B, C]
// A destination shorter than the source's element count is a fatal index error.
void permute_kernel_3d_swap_last(const Tensor& source, float* destination, std::size_t destination_len);
void permute_kernel_4d_swap_last(const Tensor& source, float* destination, std::size_t destination_len);
void permute_kernel_4d_a(const Tensor& source, float* destination, std::size_t destination_len);
void permute_kernel_4d_b(const Tensor& source, float* destination, std::size_t destination_len);

}  // namespace nuv
