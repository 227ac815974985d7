#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace nuv::python {

// The value of NUV_NUM_RUNTIME_THREADS: an optional "+" and at least one
// decimal digit, nothing else. Unset, any other text, a value that overflows an
// unsigned 64-bit integer, or 0 give 1.
uint64_t parse_runtime_thread_count(std::optional<std::string_view> text) noexcept;

// The largest number of runtime workers started: four per processor, at least
// 16 and at most 256, so a huge setting cannot try to start billions of threads.
size_t runtime_thread_limit() noexcept;

// Reads the environment variable and applies the limit.
size_t runtime_threads_from_environment() noexcept;

}  // namespace nuv::python
