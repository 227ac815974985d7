#pragma once

#include <memory>

#include "telemetry/measurement/metrics_snapshot.h"
#include "telemetry/session/telemetry_settings.h"
#include "telemetry/triple_buffer/triple_buffer.h"

namespace nuv::telemetry {

struct TelemetrySession;

// The audio-thread side of one telemetry session: its settings, the writer half of the
// session's snapshot hand-over and the session itself. An instance whose metrics are
// disabled has none. Owned by the processing core as its telemetry part.
struct MetricsUpdater {
  TelemetrySettings settings;
  TripleBufferWriter<MetricsSnapshot> snapshot_writer;
  MetricsSnapshot last_published;  // what this writer published last
  std::shared_ptr<TelemetrySession> session;
};

}  // namespace nuv::telemetry
