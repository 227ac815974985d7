#pragma once

#include <cstdint>
#include <string_view>

#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The element-wise activations a model file can name. The value is the index stored in
// the file, so the order is fixed.
enum class Activation : std::uint8_t {
  ReLU = 0,       // x if x > 0, else +0 (NaN gives +0)
  LeakyReLU = 1,  // x if x > 0, else 0.01 · x
  GELU = 2,       // (erf(x · 0.70710677) + 1) · (0.5 · x)
  Sigmoid = 3,    // 1 / (1 + e^-x)
  SiLU = 4,       // x · (1 / (1 + e^-x))
  Tanh = 5,       // tanh(x)
  Linear = 6,     // x: nothing is done
};

inline constexpr std::uint8_t kActivationCount = 7;

// The variant's name as written above ("ReLU", "LeakyReLU", ...), for diagnostics;
// "unknown" for a value outside the enumeration.
[[nodiscard]] std::string_view activation_name(Activation activation) noexcept;

// Applies the variant's function in place (see math.h); Linear leaves every element,
// NaN payloads included, untouched. Fatal only for a rank above 4, or a value outside
// the enumeration.
void apply_activation(Tensor& tensor, Activation activation);

}  // namespace nuv
