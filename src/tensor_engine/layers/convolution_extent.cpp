/*
 * Computes how many outputs one convolution axis has: the padded length minus the span of the
 * dilated kernel, divided by the stride, plus one. Every sum and product is overflow-checked, and
 * the call is fatal, naming the layer, when the kernel spans more than the padded input.
 */
#include "tensor_engine/layers/convolution_extent.h"

#include <string>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv {

std::size_t convolution_output_extent(std::string_view layer, std::size_t n, std::size_t p, std::size_t k,
                                      std::size_t d, std::size_t s) {
  const std::size_t padded = checked_add(n, checked_mul(2, p));
  std::size_t numerator = 0;
  if (k == 0) {
    const std::size_t reach = checked_add(padded, d);
    if (reach == 0) fatal(std::string(layer) + " kernel is larger than the padded input");
    numerator = reach - 1;
  } else {
    // The first tap is position 0 and the last is d·(k − 1), so the span is d·(k − 1) + 1. For n =
    // 5, p = 1, k = 3, d = 1, s = 2 this gives padded 7, span 3 and numerator 4, so 4 / 2 + 1 = 3
    // outputs.
    const std::size_t span = checked_add(checked_mul(d, k - 1), 1);
    if (padded < span) {
      fatal(std::string(layer) + " kernel spanning " + std::to_string(span) +
            " positions is larger than the padded input of " + std::to_string(padded));
    }
    numerator = padded - span;
  }
  return checked_add(numerator / s, 1);
}

}  // namespace nuv
