/*
 * Holds two geometry operations. Tensor::slice narrows each axis to a start/end range and returns
 * a borrowing view over the covered elements with the source's strides. squeeze drops one axis and
 * rewrites the shape through assign_contiguous_shape.
 */
#include "tensor_engine/tensor/ops/view.h"

#include <string>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

namespace {

[[noreturn]] void bad_range(std::size_t axis) { fatal("slice range out of bounds on axis " + std::to_string(axis)); }

// A negative value counts from the end; kOpenEnd is the end itself.
std::int64_t normalise(std::int64_t value, std::int64_t extent) {
  // Example: with extent 5, a value of -2 becomes 3 and kOpenEnd becomes 5.
  if (value == kOpenEnd) return extent;
  if (value < 0) return extent + value;  // extent <= INT64_MAX and value < 0: no overflow
  return value;
}

}  // namespace

Tensor Tensor::slice(std::span<const SliceRange> ranges) const {
  const auto own_shape = shape();
  // Ranges beyond the rank are ignored; fewer ranges than the rank is an index error.
  if (ranges.size() < rank_) index_error(ranges.size(), rank_);
  Dims4 counts{1, 1, 1, 1};
  std::size_t first = 0;
  std::size_t last = 0;  // span - 1
  for (std::size_t axis = 0; axis < rank_; ++axis) {
    const std::size_t extent = own_shape[axis];
    // This keeps each extent representable as a signed value for the comparisons below.
    if (extent > static_cast<std::size_t>(kOpenEnd)) bad_range(axis);
    const auto signed_extent = static_cast<std::int64_t>(extent);
    const std::int64_t start = normalise(ranges[axis].start, signed_extent);
    const std::int64_t end = normalise(ranges[axis].end, signed_extent);
    // Empty ranges (start == end) are refused. Each axis therefore keeps at least one element, so
    // count - 1 below cannot wrap.
    if (start < 0 || start >= end || end > signed_extent) bad_range(axis);
    const auto count = static_cast<std::size_t>(end - start);
    const auto stride = static_cast<std::size_t>(this->stride(axis));
    counts[kMaxRank - rank_ + axis] = count;
    // first is the view's starting offset, and last accumulates (count − 1) × stride. Example: a
    // contiguous 4 × 5 tensor with ranges [1, 3) and [2, 5) gives first = 5 + 2 = 7 and last = 5 +
    // 2 = 7, hence a span of 8.
    first = checked_add(first, checked_mul(static_cast<std::size_t>(start), stride));
    last = checked_add(last, checked_mul(count - 1, stride));
  }
  const std::size_t span = checked_add(last, 1);
  // The covered range [first, first + span) is checked against len_ before the view is built.
  check_range(first, span, len_);
  Tensor view;
  view.data_ = data_ + first;
  view.len_ = span;
  view.rank_ = rank_;
  view.dims_ = counts;
  // The view keeps the default borrowed storage and the source strides, so it can be
  // non-contiguous, and releasing it frees nothing.
  view.strides_ = strides_;
  return view;
}

Tensor Tensor::slice(std::initializer_list<SliceRange> ranges) const {
  return slice(std::span<const SliceRange>(ranges.begin(), ranges.size()));
}

void squeeze(Tensor& tensor, std::int64_t axis) {
  const std::size_t rank = tensor.rank();
  // Only rank 0 is handed to check_rank here.
  if (rank == 0) check_rank(rank);
  // Example: with rank 3, axis -1 gives position 2, while axis -4 gives -1 and is an index error.
  const std::int64_t position = axis < 0 ? static_cast<std::int64_t>(rank) + axis : axis;
  if (position < 0) index_error(static_cast<std::size_t>(axis), rank);
  const auto removed = checked_index(static_cast<std::size_t>(position), rank);
  const auto old_shape = tensor.shape();
  Dims4 dims{1, 1, 1, 1};
  // Example: removing axis 1 from [2, 1, 3] starts out at 2 and yields [1, 1, 2, 3].
  std::size_t out = kMaxRank - (rank - 1);
  for (std::size_t k = 0; k < rank; ++k) {
    if (k != removed) dims[out++] = old_shape[k];
  }
  tensor.assign_contiguous_shape(rank - 1, dims);
}

}  // namespace nuv
