#pragma once

#include "model_container/records/size_pair.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Maximum over windows of the last two axes of a [C, H, W] or [N, C, H, W] tensor, one
// window per element of a fixed output extent [oh, ow]. Output row i covers input rows
// ⌊i·H / oh⌋ up to, not including, ⌈(i + 1)·H / oh⌉ (columns likewise), so neighbouring
// windows may overlap and, with oh > H, share rows.
struct AdaptiveMaxPool2d {
  SizePair output_size{};  // [oh, ow]

  // A new contiguous Heap tensor [C, oh, ow] or [N, C, oh, ow]. The input is consumed:
  // read in place through its strides and released before returning. The maximum
  // starts at the window's first element and takes a later value when greater or NaN,
  // so any NaN in a window gives NaN. With N, C, oh or ow zero nothing is read.
  // Fatal: a rank other than 3 or 4 ("internal error: entered unreachable code: input
  // dimensionality was checked above"); an exhausted heap arena; an input with H or W
  // zero and a non-empty output (an index error: its windows hold no element).
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor input) const;
};

}  // namespace nuv
