/*
 * Checks that the activation enum keeps the indices and names that model files use. It also checks
 * that apply_activation gives, bit for bit, the same result as calling each non-linear variant's
 * in-place function directly, and that Linear changes nothing. The inputs come from sample(),
 * which mixes a NaN with a payload, both signed zeros, negative infinity, a subnormal and a spread
 * of ordinary values.
 */
#include "tensor_engine/tensor/ops/activation.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "tensor_engine/tensor/ops/math.h"

namespace nuv {
namespace {

// Builds a fresh vector on each call, so a result can be compared with an untouched copy.
std::vector<float> sample() {
  std::vector<float> v = {std::bit_cast<float>(0x7fc12345u), -0.0f, 0.0f, -std::numeric_limits<float>::infinity(),
                          1e-40f};
  // Fourteen steps of 0.61, from -4.27 up to 3.66, cover negative and positive inputs on both
  // sides of zero.
  for (int i = 0; i < 14; ++i) v.push_back(static_cast<float>(i - 7) * 0.61f);
  return v;
}

TEST(Activation, IndicesAndNamesAreThoseOfModelFiles) {
  const char* names[] = {"ReLU", "LeakyReLU", "GELU", "Sigmoid", "SiLU", "Tanh", "Linear"};
  // The enum must fit in one byte.
  static_assert(sizeof(Activation) == 1);
  for (std::uint8_t i = 0; i < kActivationCount; ++i) {
    EXPECT_EQ(activation_name(static_cast<Activation>(i)), names[i]);
  }
  EXPECT_EQ(static_cast<int>(Activation::GELU), 2);
  EXPECT_EQ(static_cast<int>(Activation::Linear), 6);
}

TEST(Activation, DispatchReachesEachVariantsFunction) {
  using InPlace = void (*)(Tensor&);
  const struct {
    Activation activation;
    InPlace direct;
  } variants[] = {{Activation::ReLU, relu_in_place}, {Activation::LeakyReLU, leaky_relu_in_place},
                  {Activation::GELU, gelu_in_place}, {Activation::Sigmoid, sigmoid_in_place},
                  {Activation::SiLU, silu_in_place}, {Activation::Tanh, tanh_in_place}};
  for (const auto& v : variants) {
    SCOPED_TRACE(activation_name(v.activation));
    std::vector<float> dispatched = sample(), direct = sample();
    Tensor a = Tensor::borrow(dispatched.data(), dispatched.size(), {dispatched.size()});
    Tensor b = Tensor::borrow(direct.data(), direct.size(), {direct.size()});
    apply_activation(a, v.activation);
    v.direct(b);
    // memcmp compares raw bits, so NaN payloads and the sign of zero must match as well, which a
    // float equality test would not check.
    EXPECT_EQ(0, std::memcmp(dispatched.data(), direct.data(), direct.size() * sizeof(float)));
    // The activation must also change the data, so that a function doing nothing on both paths
    // cannot pass.
    EXPECT_NE(0, std::memcmp(dispatched.data(), sample().data(), direct.size() * sizeof(float)));
  }
}

TEST(Activation, LinearLeavesEveryBitAlone) {
  std::vector<float> data = sample();
  Tensor t = Tensor::borrow(data.data(), data.size(), {data.size()});
  apply_activation(t, Activation::Linear);
  EXPECT_EQ(0, std::memcmp(data.data(), sample().data(), data.size() * sizeof(float)));
}

}  // namespace
}  // namespace nuv
