#pragma once

#include <cstddef>
#include <cstdint>

#include "model_container/container/deserialization/duration.h"

namespace nuv::processing {

// Conversions between the model file's durations (whole seconds and nanoseconds below 1e9)
// and the f32 seconds that parameters and hop counts use.

// f32(nanoseconds) / 1e9 + f32(seconds).
float duration_seconds(Duration d) noexcept;

// f32 seconds rounded to the nearest nanosecond. Negative and NaN give 0; values of 2^64
// seconds or more saturate to the largest duration.
Duration duration_from_seconds(float seconds) noexcept;

// f32 seconds passed through a nanosecond duration and back, as parameters are stored.
float round_to_nanoseconds(float seconds) noexcept;

// The duration of count / 2 hops of `hop` samples at `sample_rate`:
// f32(count * hop / 2, integer product halved rounding down) / f32(sample_rate), rounded to
// the nearest nanosecond. Turns a hold window (twice the hold time in hops) back into the
// hold time; for count 600 it is the duration of 300 hops.
Duration duration_from_samples(std::size_t count, std::uint32_t sample_rate, std::size_t hop) noexcept;

}  // namespace nuv::processing
