#pragma once

#include <cstddef>

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The first step of the DeepFilterNet family: a contiguous copy of the runner's
// look-back window [1, 2, F, L] (any strides, only read) in the stack arena, every
// element multiplied by `scale`, in one pass. The caller releases it in stack order.
// Fatal: a window of another shape.
[[nodiscard]] Tensor scaled_window(Arenas& arenas, const Tensor& window, std::size_t bins, std::size_t frames,
                                   float scale);

}  // namespace nuv
