#pragma once

#include "telemetry/session/telemetry_settings.h"

namespace nuv::telemetry {

// The audio-thread side of one telemetry session: its settings, the writer half of the
// session's snapshot hand-over and the session itself. An instance whose metrics are
// disabled has none. Owned by the processing core as its telemetry part.
struct MetricsUpdater {
  TelemetrySettings settings;
};

}  // namespace nuv::telemetry
