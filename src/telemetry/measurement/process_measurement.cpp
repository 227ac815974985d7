#include "telemetry/measurement/process_measurement.h"

namespace nuv::telemetry {

ProcessMeasurement measurement_begin(const MetricsUpdater* updater) noexcept {
  ProcessMeasurement measurement;
  if (updater == nullptr) return measurement;
  measurement.active = true;
  measurement.snr_speech_threshold = updater->settings.snr_speech_threshold;
  measurement.start_instant = std::chrono::steady_clock::now();
  return measurement;
}

void measurement_publish(ProcessMeasurement& measurement, MetricsUpdater* updater) noexcept {
  if (updater == nullptr || !measurement.active) return;
  // The snapshot hand-over arrives with the telemetry runtime; until then no session
  // exists, so nothing reaches this point.
}

}  // namespace nuv::telemetry
