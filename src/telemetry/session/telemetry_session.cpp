#include "telemetry/session/telemetry_session.h"

namespace nuv::telemetry {

std::unique_ptr<MetricsUpdater> telemetry_session_start(const TelemetrySettings& settings,
                                                        std::string_view model_id) {
  (void)model_id;
  if (!settings.enable) return nullptr;
  // No telemetry runtime is built into this library yet: every instance runs without
  // metrics, as with an unavailable runtime.
  return nullptr;
}

void telemetry_session_end(MetricsUpdater& updater) noexcept { (void)updater; }

}  // namespace nuv::telemetry
