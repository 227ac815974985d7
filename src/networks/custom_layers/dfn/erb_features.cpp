/*
 * Computes ERB-band features from a complex spectrum window. It builds a per-bin power matrix in
 * stack scratch, multiplies it by the filterbank into the heap arena, optionally compresses the
 * result to a log scale, and prepends two unit axes.
 */
#include "networks/custom_layers/dfn/erb_features.h"

#include <cmath>
#include <cstddef>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/ops/matmul.h"
#include "tensor_engine/tensor/ops/strided_rows.h"
#include "tensor_engine/tensor/ops/unsqueeze.h"

namespace nuv {

Tensor ErbFeatures::forward(Arenas& arenas, Tensor window) const {
  if (window.rank() != 4 || window.extent(1) != 2) fatal("ERB features expect a window of [B, 2, F, T]");
  check_reach(window);
  const std::size_t bins = window.extent(2);
  const std::size_t frames = window.extent(3);
  // The band count is the filterbank's last extent, so a [F, E] filterbank gives E columns.
  const std::size_t bands = filterbank->extent(filterbank->rank() - 1);

  Tensor power = arenas.stack().alloc({frames, bins});
  {
    const float* data = window.data();
    const std::ptrdiff_t channel = window.stride(1);
    const std::ptrdiff_t bin = window.stride(2);
    const std::ptrdiff_t frame = window.stride(3);
    float* p = power.data();
    for (std::size_t t = 0; t < frames; ++t) {
      for (std::size_t f = 0; f < bins; ++f) {
        // Addressing by strides lets any window layout be read. The batch stride is never applied,
        // so only entry 0 is used. The imaginary part sits one channel stride after the real part.
        const std::ptrdiff_t at = static_cast<std::ptrdiff_t>(f) * bin + static_cast<std::ptrdiff_t>(t) * frame;
        const float re = data[at];
        const float im = data[at + channel];
        p[t * bins + f] = im * im + re * re;
      }
    }
  }
  window.release();

  Tensor bands_power = arenas.heap().alloc_tensor({frames, bands});
  matmul(power, *filterbank, bands_power);
  if (log) {
    float* q = bands_power.data();
    const std::size_t count = bands_power.element_count();
    for (std::size_t i = 0; i < count; ++i) {
      // The 1e-10 shift keeps log10 finite for silent bins: Q = 0 gives −100 dB, which is stored
      // as −2.5.
      const float shifted = q[i] + 1e-10f;
      const float decibels = 10.0f * std::log10(shifted);
      q[i] = decibels / 40.0f;
    }
  }
  // Two leading unit axes turn [T, E] into [1, 1, T, E].
  unsqueeze(bands_power, 0);
  unsqueeze(bands_power, 0);
  power.release();
  return bands_power;
}

}  // namespace nuv
