#pragma once

// Seeded test audio shared by the processing and client tests.

#include <cstddef>
#include <random>
#include <vector>

namespace nuv::testing {

// n samples drawn uniformly from [-amplitude, amplitude).
inline std::vector<float> uniform_signal(std::size_t n, unsigned seed, float amplitude = 1.0f) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(-amplitude, amplitude);
  std::vector<float> x(n);
  for (float& v : x) v = dist(rng);
  return x;
}

}  // namespace nuv::testing
