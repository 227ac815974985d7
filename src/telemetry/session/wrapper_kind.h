#pragma once

#include <cstdint>

namespace nuv::telemetry {

// The process-wide wrapper kind that telemetry sessions report (0 to 9).
using SdkWrapperKind = std::uint32_t;

inline constexpr SdkWrapperKind kSdkWrapperKindCount = 10;

// Stores `kind` when no kind is stored yet; later calls change nothing. Concurrent first
// calls store exactly one value. Lock-free; any thread.
void telemetry_set_wrapper_kind(SdkWrapperKind kind) noexcept;

// The stored kind, 0 while none is stored.
SdkWrapperKind telemetry_wrapper_kind() noexcept;

}  // namespace nuv::telemetry
