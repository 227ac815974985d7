/*
 * Applies the ERB mask to one spectrum frame. It floors the band gains, expands them into per-bin
 * gains with the inverse filterbank, and scales both the real and the imaginary row of the frame
 * by the bin's gain and the divisor.
 */
#include "networks/custom_layers/dfn/erb_mask.h"

#include <cstddef>
#include <string>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/ops/matmul.h"
#include "tensor_engine/tensor/ops/strided_rows.h"

namespace nuv {

Tensor ErbMask::apply(Arenas& arenas, const Tensor& mask, const Tensor& frame, float divisor) const {
  if (mask.rank() != 4 || !mask.is_contiguous()) fatal("ERB mask expects a contiguous [1, 1, 1, E] tensor");
  if (frame.rank() != 4 || frame.extent(1) != 2 || !frame.is_contiguous()) {
    fatal("ERB mask expects a contiguous [1, 2, 1, F] frame");
  }
  // bands counts every element of the mask, which is E for the expected [1, 1, 1, E].
  const std::size_t bands = mask.element_count();
  const std::size_t bins = frame.extent(3);
  // Together with extent(1) == 2, this forces the two remaining extents to be 1.
  if (frame.element_count() != 2 * bins) fatal("ERB mask expects a contiguous [1, 2, 1, F] frame");

  Tensor floored = arenas.stack().alloc({1, bands});
  for (std::size_t e = 0; e < bands; ++e) {
    const float gain = mask.data()[e];
    // A comparison that is false for NaN keeps a NaN gain visible.
    floored.data()[e] = gain < 1e-4f ? 1e-4f : gain;
  }
  // There is one gain per inverse-filterbank column. The matmul needs the mask's width to equal
  // the filterbank's rows.
  Tensor gains = arenas.stack().alloc({1, inverse_filterbank->extent(inverse_filterbank->rank() - 1)});
  matmul(floored, *inverse_filterbank, gains);
  if (gains.extent(1) != bins) {
    fatal("Cannot broadcast dimension 3: original=" + std::to_string(gains.extent(1)) +
          " target=" + std::to_string(bins));
  }

  // [1, 2, 1, F] and [1, 2, F, 1] share one memory order: the permutation is the shape.
  Tensor enhanced = arenas.heap().alloc_tensor({1, 2, bins, 1});
  const float* g = gains.data();
  const float* x = frame.data();
  float* out = enhanced.data();
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t f = 0; f < bins; ++f) {
      // The real and imaginary parts of bin f share g[f], so only the magnitude changes. For
      // example, x = 0.5, g = 0.2 and divisor 2 give 0.05.
      const float product = x[c * bins + f] * g[f];
      out[c * bins + f] = product / divisor;
    }
  }
  // Released in reverse order of allocation, as the stack arena's order requires.
  gains.release();
  floored.release();
  return enhanced;
}

}  // namespace nuv
