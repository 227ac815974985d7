#pragma once

#include <cstdint>
#include <string_view>

namespace nuv::client {

// The library's version text (static; not checked for UTF-8 here).
std::string_view sdk_version() noexcept;

// The .nuvmodel container version that this build accepts.
uint32_t compatible_model_version() noexcept;

}  // namespace nuv::client
