#pragma once

#include <memory>

#include "telemetry/measurement/metrics_updater.h"

namespace nuv::processing {

// A core's telemetry part: present only while the instance's metrics are enabled.
using TelemetryPart = std::unique_ptr<telemetry::MetricsUpdater>;

// Ends the part's session (a no-op when it already ended; the last live session of the
// process waits for its final exports), then releases the part. Absent: nothing.
void release_telemetry_part(TelemetryPart& part) noexcept;

}  // namespace nuv::processing
