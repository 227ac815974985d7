#pragma once

#include <cstdint>

#include "tensor_engine/arena/stack_arena.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// A new contiguous tensor in the stack arena (storage Stack): `a` followed by `b`
// along `axis` (counted from the first of a's own axes; any negative value selects
// the last axis). The result has a's rank; its extent on the axis is the sum of
// theirs. Neither input is released; both may have any strides.
//
// Fatal index errors: a rank above 4, an axis at or beyond either rank. Two tensors
// that differ in rank or in an extent off the axis are a fatal shape mismatch. All
// checks run before anything is allocated.
[[nodiscard]] Tensor concat(StackArena& stack, const Tensor& a, const Tensor& b, std::int64_t axis);

}  // namespace nuv
