/*
 * Checks that the look-back window has exactly the expected shape, then returns a contiguous copy
 * of it in the stack arena with every element multiplied by scale.
 */
#include "networks/custom_layers/dfn/scaled_window.h"

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/ops/copy.h"
#include "tensor_engine/tensor/ops/strided_rows.h"

namespace nuv {

Tensor scaled_window(Arenas& arenas, const Tensor& window, std::size_t bins, std::size_t frames, float scale) {
  if (window.rank() != 4 || window.extent(0) != 1 || window.extent(1) != 2 || window.extent(2) != bins ||
      window.extent(3) != frames) {
    fatal("the network expects a look-back window of [1, 2, " + std::to_string(bins) + ", " + std::to_string(frames) +
          "]");
  }
  Tensor x = arenas.stack().alloc({1, 2, bins, frames});
  float* __restrict out = x.data();
  const std::size_t count = x.element_count();
  // A contiguous window is scaled while it is copied, in one pass. Any other layout is first
  // gathered by copy_strided into the scratch layout and then scaled in place.
  if (window.is_contiguous()) {
    check_reach(window);
    // The window is the caller's and the copy fresh stack scratch: they never overlap.
    const float* __restrict in = window.data();
    for (std::size_t i = 0; i < count; ++i) out[i] = in[i] * scale;
  } else {
    copy_strided(x, window);
    for (std::size_t i = 0; i < count; ++i) out[i] = out[i] * scale;
  }
  return x;
}

}  // namespace nuv
