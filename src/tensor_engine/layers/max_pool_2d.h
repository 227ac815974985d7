#pragma once

#include <cstdint>

#include "model_container/records/size_pair.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Output extent of max pooling along one axis, with the sizes taken as signed 64-bit
// values: n = in + 2p − d·(k − 1) − 1; floor mode gives ⌊n / s⌋ + 1; ceil mode gives
// q = ⌊(n + s − 1) / s⌋, plus 1 when the last window still starts before in + p (a
// window that would start inside the trailing padding is dropped). Quotients round
// toward −∞, so the result can be 0 or negative when the dilated kernel does not fit
// the padded input. Fatal: s = 0 ("attempt to divide by zero"); a size above the
// signed range or an intermediate that overflows ("tensor size overflows").
std::int64_t pool_output_size(bool ceil_mode, std::uint64_t in, std::uint64_t kernel, std::uint64_t stride,
                              std::uint64_t padding, std::uint64_t dilation);

// Maximum over sliding windows of the last two axes of a [C, H, W] or [N, C, H, W]
// tensor. Each pair is [height, width]. Padding only shifts the windows: padded
// positions are never read. Built by its network from the model's settings.
struct MaxPool2d {
  SizePair kernel_size{};
  SizePair stride{};
  SizePair padding{};
  SizePair dilation{};
  bool ceil_mode = false;

  // A new contiguous Heap tensor [C, oh, ow] or [N, C, oh, ow] (oh, ow from
  // pool_output_size). The input is read in place through its strides and is neither
  // copied nor released. For every output element the taps are visited row by row
  // (ky outer, kx inner); the first tap inside the input sets the maximum, a later
  // value replaces it when greater or NaN, so any NaN in a window gives NaN. A window
  // with no tap inside the input (padding only, or a zero kernel extent) gives −∞.
  // Fatal, before anything is allocated: a rank other than 3 or 4 ("internal error:
  // entered unreachable code: input dimensionality was checked above"), a zero stride
  // ("attempt to divide by zero"), an output extent below 0 ("max pooling output size
  // is negative: the dilated kernel does not fit the padded input"); then an
  // exhausted heap arena.
  [[nodiscard]] Tensor forward(Arenas& arenas, const Tensor& input) const;
};

}  // namespace nuv
