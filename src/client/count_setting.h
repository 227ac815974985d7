#pragma once

// The thread counts that environment variables set (NUV_NUM_THREADS,
// NUV_NUM_RUNTIME_THREADS): decimal digits with at most one leading "+".

#include <cstdint>
#include <optional>
#include <string_view>

namespace nuv::client {

// The value of `text` (nullopt: the variable is unset or not Unicode), or 0
// for unset, empty, a lone "+", any other character (a "-" or a blank too)
// and a value beyond 2^64 - 1. Callers put their default in place of 0.
uint64_t parse_count_setting(std::optional<std::string_view> text) noexcept;

}  // namespace nuv::client
