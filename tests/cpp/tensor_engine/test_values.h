#pragma once

// Seeded input values for the layer and block tests, and copies between value
// vectors and tensors.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "tensor_engine/arena/stack_arena.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv::testing {

// n values drawn uniformly from [low, high).
inline std::vector<float> uniform_values(std::size_t n, float low, float high, unsigned seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(low, high);
  std::vector<float> values(n);
  for (float& v : values) v = uniform(generator);
  return values;
}

inline std::vector<float> uniform_values(std::size_t n, unsigned seed) { return uniform_values(n, -1.0f, 1.0f, seed); }

// n multiples of 1 / `divisor` in [-2048 / divisor, 2048 / divisor) from a linear
// congruential sequence: exactly representable, of varied sign and magnitude, and
// the same on every platform.
inline std::vector<float> grid_values(std::size_t n, std::uint32_t seed, float divisor) {
  std::vector<float> v(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = static_cast<float>(static_cast<int>(seed >> 20) - 2048) / divisor;
  }
  return v;
}

// The elements of a contiguous tensor.
inline std::vector<float> contents(const Tensor& t) {
  return std::vector<float>(t.data(), t.data() + t.element_count());
}

// A Stack tensor of `shape` holding `values`, as a network hands its input to a layer.
inline Tensor stack_copy(StackArena& stack, const std::vector<std::size_t>& shape, const std::vector<float>& values) {
  Tensor t = stack.alloc(std::span<const std::size_t>(shape));
  EXPECT_EQ(values.size(), t.element_count());
  std::copy_n(values.begin(), std::min(values.size(), t.element_count()), t.data());
  return t;
}

}  // namespace nuv::testing
