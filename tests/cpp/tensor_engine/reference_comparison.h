#pragma once

// Inputs for comparing an operation with a reference framework, and the comparison.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace nuv::testing {

// n values drawn from a normal distribution of the given spread around `offset`.
inline std::vector<float> normal_values(std::size_t n, float scale, float offset, unsigned seed) {
  std::mt19937 generator(seed);
  std::normal_distribution<float> normal(0.0f, scale);
  std::vector<float> values(n);
  for (float& v : values) v = normal(generator) + offset;
  return values;
}

// Equal within the tolerance, NaN where the reference has NaN and nowhere else.
inline void expect_close(const std::vector<float>& actual, const std::vector<float>& expected, float tolerance) {
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (std::isnan(expected[i])) {
      EXPECT_TRUE(std::isnan(actual[i])) << "element " << i;
    } else {
      EXPECT_TRUE(std::isfinite(actual[i])) << "element " << i;
      EXPECT_NEAR(actual[i], expected[i], tolerance) << "element " << i;
    }
  }
}

}  // namespace nuv::testing
