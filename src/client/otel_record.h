#pragma once

#include <optional>
#include <string>

#include "client/otel_settings.h"
#include "nuv.h"

namespace nuv::client {

// The telemetry record a creation entry takes, built from the caller's
// settings: the enable byte, a NUL-terminated copy of the session identifier
// (null when absent) and the interval unchanged. It lives until the creation
// entry returns; the record points into it, so it neither moves nor copies.
class OtelRecord {
 public:
  // A session identifier holding a NUL character cannot cross the interface
  // (it would be cut short): SdkError Internal, before anything is created.
  explicit OtelRecord(const OtelSettings& settings);
  OtelRecord(const OtelRecord&) = delete;
  OtelRecord& operator=(const OtelRecord&) = delete;

  const NuvOtelConfig* get() const noexcept { return &record_; }

 private:
  std::string session_id_;
  NuvOtelConfig record_{};
};

// The record pointer for an optional configuration: null without one.
inline const NuvOtelConfig* record_or_null(const std::optional<OtelRecord>& record) noexcept {
  return record ? record->get() : nullptr;
}

}  // namespace nuv::client
