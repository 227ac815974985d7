#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace nuv::client {

// An instance's telemetry settings as the caller gives them; creation turns them
// into the library's record (a session identifier holding a NUL fails there with
// SdkErrorKind::Internal).
struct OtelSettings {
  bool enable = false;
  std::optional<std::string> session_id;
  uint32_t export_interval_ms = 0;
};

}  // namespace nuv::client
