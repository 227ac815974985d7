/*
 * Builds a new contiguous stack-arena tensor holding `a` then `b` along one axis. Both ranks and
 * the axis are checked first, then the four-entry dimension arrays of the inputs are compared
 * everywhere except at the concatenation entry. Each input is then copied row-wise into its own
 * block of the output.
 */
#include "tensor_engine/tensor/ops/concat.h"

#include <span>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/strided_rows.h"

namespace nuv {

Tensor concat(StackArena& stack, const Tensor& a, const Tensor& b, std::int64_t axis) {
  check_rank(a.rank());
  const std::size_t own_axis = axis < 0 ? a.rank() - 1 : static_cast<std::size_t>(axis);
  checked_index(own_axis, a.rank());
  check_rank(b.rank());
  checked_index(own_axis, b.rank());
  const Dims4 a_dims = own_dims(a);
  const Dims4 b_dims = own_dims(b);
  // The own axes fill the last rank entries of a Dims4, so for rank 3 and axis 1 the entry is 4 -
  // 3 + 1 = 2.
  const std::size_t entry = kMaxRank - a.rank() + own_axis;
  bool same = a.rank() == b.rank();
  for (std::size_t k = 0; k < kMaxRank; ++k) {
    if (k != entry && a_dims[k] != b_dims[k]) same = false;
  }
  if (!same) fatal("concat needs tensors of equal shape off the concatenation axis");
  check_reach(a);
  check_reach(b);

  Dims4 dims = a_dims;
  dims[entry] = checked_add(a_dims[entry], b_dims[entry]);
  Tensor output = stack.alloc(std::span<const std::size_t>(dims).last(a.rank()));
  // An empty result has nothing to copy, so the copies below are skipped.
  if (output.element_count() == 0) return output;
  // Each input is a block of the output: same strides, b starting after a's extent.
  const Strides4& strides = output.strides();
  copy_rows(output.data(), strides, a.data(), a.strides(), a_dims);
  // For example, a [2, 2, 3] and b [2, 3, 3] on axis 1 give output [2, 5, 3] with strides [15, 3,
  // 1], so b starts 2 · 3 = 6 elements in.
  const std::size_t b_first = a_dims[entry] * static_cast<std::size_t>(strides[entry]);
  copy_rows(output.data() + b_first, strides, b.data(), b.strides(), b_dims);
  return output;
}

}  // namespace nuv
