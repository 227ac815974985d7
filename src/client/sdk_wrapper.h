#pragma once

#include <cstdint>

namespace nuv::client {

// The wrapper identifier the client library records before every creation.
inline constexpr uint32_t kClientWrapperId = 2;
// The identifier objects made through the Python module report.
inline constexpr uint32_t kPythonWrapperId = 3;

// Records the process-wide wrapper identifier; the library keeps the first one
// it is given and ignores identifiers above 9.
void set_sdk_wrapper_id(uint32_t id) noexcept;

}  // namespace nuv::client
