/*
 * Builds the telemetry record and copies the session identifier into owned storage that the
 * record's pointer refers to.
 */
#include "client/otel_record.h"

#include "client/error.h"

namespace nuv::client {

OtelRecord::OtelRecord(const OtelSettings& settings) {
  // The library record takes an integer flag, not a bool.
  record_.enable = settings.enable ? 1 : 0;
  record_.export_interval_ms = settings.export_interval_ms;
  if (settings.session_id) {
    if (settings.session_id->find('\0') != std::string::npos) throw SdkError(SdkErrorKind::Internal);
    session_id_ = *settings.session_id;
    record_.session_id = session_id_.c_str();
  }
}

}  // namespace nuv::client
