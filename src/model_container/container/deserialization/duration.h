#pragma once

#include <cstdint>

namespace nuv {

// A span of time as the container stores it, normalised on decode so that
// nanoseconds stay below one second.
struct Duration {
  std::uint64_t seconds = 0;
  std::uint32_t nanoseconds = 0;

  // secs + nanos / 1e9, as consumers turn durations into hop counts.
  double as_seconds() const noexcept { return static_cast<double>(seconds) + nanoseconds / 1e9; }

  bool operator==(const Duration&) const = default;
};

}  // namespace nuv
