#pragma once

#include <cstdint>

namespace nuv {

// Which runner a ModelRunner is, and so which of its process forms the caller uses.
enum class RunnerKind : std::uint8_t {
  Enhancement = 0,
  TseEnhancement = 1,
  Vad = 2,
  Analyzer = 3,
  Enrollment = 4,
};

}  // namespace nuv
