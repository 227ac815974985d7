/*
 * Maps each Activation value to its diagnostic name and to its in-place function from math.h,
 * switching over the enumerators.
 */
#include "tensor_engine/tensor/ops/activation.h"

#include <string>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/ops/math.h"

namespace nuv {

std::string_view activation_name(Activation activation) noexcept {
  switch (activation) {
    case Activation::ReLU:
      return "ReLU";
    case Activation::LeakyReLU:
      return "LeakyReLU";
    case Activation::GELU:
      return "GELU";
    case Activation::Sigmoid:
      return "Sigmoid";
    case Activation::SiLU:
      return "SiLU";
    case Activation::Tanh:
      return "Tanh";
    case Activation::Linear:
      return "Linear";
  }
  // Reached only for a value outside the enumeration, since every enumerator returns inside the
  // switch.
  return "unknown";
}

void apply_activation(Tensor& tensor, Activation activation) {
  switch (activation) {
    case Activation::ReLU:
      return relu_in_place(tensor);
    case Activation::LeakyReLU:
      return leaky_relu_in_place(tensor);
    case Activation::GELU:
      return gelu_in_place(tensor);
    case Activation::Sigmoid:
      return sigmoid_in_place(tensor);
    case Activation::SiLU:
      return silu_in_place(tensor);
    case Activation::Tanh:
      return tanh_in_place(tensor);
    case Activation::Linear:
      // Nothing is called for Linear, so neither the tensor nor its rank is examined.
      return;
  }
  // The cast selects the unsigned overload so the raw value prints as a number, e.g. 9 gives
  // "unknown activation 9".
  fatal("unknown activation " + std::to_string(static_cast<unsigned>(activation)));
}

}  // namespace nuv
