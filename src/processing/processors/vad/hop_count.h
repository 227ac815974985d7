#pragma once

#include <cstddef>
#include <cstdint>

namespace nuv::processing {

// A duration in hops: round(seconds * f32(rate) / f32(hop)) computed in f32 in that order,
// rounded half away from zero (0.025 s at 48000 Hz, hop 480 is 2.5 hops and gives 3).
// Below 0 or NaN gives 0; 2^64 or more gives the largest count.
std::uint64_t hops_for_duration(float seconds, std::uint32_t sample_rate, std::size_t hop) noexcept;

// The same conversion saturated to 32 bits, for counters kept as u32.
std::uint32_t hops_for_duration_u32(float seconds, std::uint32_t sample_rate, std::size_t hop) noexcept;

}  // namespace nuv::processing
