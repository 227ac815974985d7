#pragma once

#include <cstddef>
#include <string_view>

namespace nuv {

// The number of outputs of a convolution along one axis of n positions:
//   ⌊(n + 2·p − d·(k − 1) − 1) / s⌋ + 1,
// with p zero positions on each side, k taps spaced d apart and a step of s ≥ 1.
// A kernel of no taps (k = 0) reaches d − 1 positions less than one tap.
// Fatal, naming `layer` ("Conv1D", "Conv2D"): a padded axis shorter than the dilated
// kernel, whose unsigned count would wrap; a size that overflows (index error).
[[nodiscard]] std::size_t convolution_output_extent(std::string_view layer, std::size_t n, std::size_t p, std::size_t k,
                                                    std::size_t d, std::size_t s);

}  // namespace nuv
