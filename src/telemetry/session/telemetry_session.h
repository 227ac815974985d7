#pragma once

#include <memory>
#include <string_view>

#include "telemetry/measurement/metrics_updater.h"
#include "telemetry/session/telemetry_settings.h"

namespace nuv::telemetry {

// Starts an instance's telemetry session and returns its MetricsUpdater, or none when its
// metrics are disabled or the telemetry runtime is unavailable. Never fails: an instance
// without a session works without metrics. Runs on the creating thread.
std::unique_ptr<MetricsUpdater> telemetry_session_start(const TelemetrySettings& settings, std::string_view model_id);

// Ends the updater's session; only the first call per session has an effect. Ending the
// last live session of the process waits for every session's final export, at most twice
// the longest export timeout among them. Never on an audio thread.
void telemetry_session_end(MetricsUpdater& updater) noexcept;

}  // namespace nuv::telemetry
