#pragma once

#include <cstdint>

#include "nuv.h"

namespace nuv {

// The processing core's errors. status_for is the one table that turns them
// into status codes; every entry that runs core code uses it.
enum class ProcessingError : std::uint32_t {
  ParameterOutOfRange,
  NotInitialized,
  AudioConfigUnsupported,
  AudioConfigMismatch,
  Internal,
  ModelTypeUnsupported,
};

// ParameterOutOfRange 2, NotInitialized 3, AudioConfigUnsupported 4,
// AudioConfigMismatch 5, Internal 7, ModelTypeUnsupported 105; any other
// value 7.
NuvErrorCode status_for(ProcessingError error) noexcept;

}  // namespace nuv
