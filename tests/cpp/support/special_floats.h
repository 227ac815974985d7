#pragma once

#include <limits>

// The special float values the tests feed to the code under test.
namespace nuv::testing {

inline constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
inline constexpr float kInf = std::numeric_limits<float>::infinity();

}  // namespace nuv::testing
