/*
 * Applies a max-shifted softmax to each last-axis row in place, for any non-negative strides.
 * softmax walks the three outer padded axes, and for each row it passes the row's first element
 * and its last-axis step to softmax_row.
 */
#include "tensor_engine/tensor/ops/softmax.h"

#include <cmath>

#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/strided_rows.h"

namespace nuv {

namespace {

void softmax_row(float* row, std::size_t length, std::ptrdiff_t step) noexcept {
  const auto at = [&](std::size_t j) -> float& { return row[static_cast<std::ptrdiff_t>(j) * step]; };
  float top = at(0);
  for (std::size_t j = 1; j < length; ++j) {
    const float x = at(j);
    // When top is NaN, the next element replaces it, so leading NaNs are skipped. A later NaN
    // never wins x > top, because that comparison is false.
    if (std::isnan(top) || x > top) top = x;
  }
  float sum = 0.0f;
  for (std::size_t j = 0; j < length; ++j) {
    // Example row [1, 2, 3]: top = 3, the exponentials are e^-2, e^-1 and 1, their sum is about
    // 1.503, and the result is about [0.090, 0.245, 0.665].
    at(j) = expf(at(j) - top);
    sum += at(j);
  }
  for (std::size_t j = 0; j < length; ++j) at(j) = at(j) / sum;
}

}  // namespace

void softmax(Tensor& tensor) {
  if (tensor.rank() == 0) {
    // The single element is written only when there is storage to write to.
    if (tensor.len() != 0) tensor.data()[0] = 1.0f;
    return;
  }
  check_rank(tensor.rank());
  // Returning here also keeps softmax_row from reading element 0 of a zero-length row.
  if (tensor.element_count() == 0) return;
  check_reach(tensor);
  const Dims4 d = own_dims(tensor);
  const Strides4& s = tensor.strides();
  for (std::size_t i0 = 0; i0 < d[0]; ++i0) {
    for (std::size_t i1 = 0; i1 < d[1]; ++i1) {
      for (std::size_t i2 = 0; i2 < d[2]; ++i2) {
        // Unsigned offsets are sound here because check_reach has refused negative strides on a
        // tensor with elements.
        const std::size_t first = i0 * static_cast<std::size_t>(s[0]) + i1 * static_cast<std::size_t>(s[1]) +
                                  i2 * static_cast<std::size_t>(s[2]);
        softmax_row(tensor.data() + first, d[3], s[3]);
      }
    }
  }
}

}  // namespace nuv
