/*
 * Ends a core's telemetry session and then frees its metrics updater; an absent part does nothing.
 */
#include "processing/core/telemetry_part.h"

#include "telemetry/session/telemetry_session.h"

namespace nuv::processing {

void release_telemetry_part(TelemetryPart& part) noexcept {
  if (!part) return;
  telemetry::telemetry_session_end(*part);
  part.reset();
}

}  // namespace nuv::processing
