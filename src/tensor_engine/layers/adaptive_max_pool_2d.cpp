/*
 * Computes adaptive max pooling by walking every sample, channel and output position in order and
 * writing each maximum into the next element of the contiguous output. pool_input supplies the
 * batch and channel counts and the four strides, so the input is read in place. The window helper
 * turns an output index into its input range on each axis. The input is released at the end, also
 * when the output is empty.
 */
#include "tensor_engine/layers/adaptive_max_pool_2d.h"

#include <cmath>
#include <cstddef>

#include "tensor_engine/layers/pool_input.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/strided_rows.h"

namespace nuv {

namespace {

// Input positions [first, end) of output index i of `out` along an axis of `in`.
struct Window {
  std::size_t first, end;
};

// first is ⌊i·in / out⌋ and end is ⌈(i + 1)·in / out⌉, the ceiling taken as the quotient plus one
// when a remainder is left. For in 5, out 3, i 1: first 5 / 3 = 1, top 10, end 3 + 1 = 4, so rows
// [1, 4). Both products are checked for overflow.
Window window(std::size_t i, std::size_t in, std::size_t out) {
  const std::size_t first = checked_mul(i, in) / out;
  const std::size_t top = checked_mul(i + 1, in);
  return {first, top / out + (top % out != 0 ? 1 : 0)};
}

}  // namespace

Tensor AdaptiveMaxPool2d::forward(Arenas& arenas, Tensor input) const {
  const PoolInput in = pool_input(input);
  const std::size_t oh = output_size[0], ow = output_size[1];
  Tensor output = alloc_pool_output(arenas, in, oh, ow);
  if (output.element_count() != 0) {
    // Every window starts with its first element, which an empty axis does not have.
    if (in.height == 0 || in.width == 0) index_error(0, input.element_count());
    check_reach(input);
    float* out = output.data();
    for (std::size_t n = 0; n < in.batch; ++n) {
      for (std::size_t c = 0; c < in.channels; ++c) {
        const float* plane = input.data() + n * in.batch_stride + c * in.channel_stride;
        for (std::size_t i = 0; i < oh; ++i) {
          const Window rows = window(i, in.height, oh);
          for (std::size_t j = 0; j < ow; ++j) {
            const Window cols = window(j, in.width, ow);
            float m = plane[rows.first * in.row_stride + cols.first * in.column_stride];
            for (std::size_t r = rows.first; r < rows.end; ++r) {
              const float* row = plane + r * in.row_stride;
              for (std::size_t q = cols.first; q < cols.end; ++q) {
                const float v = row[q * in.column_stride];
                if (v > m || std::isnan(v)) m = v;
              }
            }
            *out++ = m;
          }
        }
      }
    }
  }
  input.release();
  return output;
}

}  // namespace nuv
