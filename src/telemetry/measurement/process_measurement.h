#pragma once

#include <chrono>
#include <cstdint>

#include "telemetry/measurement/metrics_snapshot.h"
#include "telemetry/measurement/metrics_updater.h"

namespace nuv::telemetry {

// One process call's measurement, on the caller's stack for the call. An inactive one
// (no MetricsUpdater) is inert: no signal-to-noise statistics are gathered for it and
// publishing it does nothing.
struct ProcessMeasurement {
  bool active = false;
  float snr_speech_threshold = 0.0f;  // power ratio, copied from the session's settings
  std::chrono::steady_clock::time_point start_instant{};
  MetricsSnapshot call;  // this call's own values; the core fills them before publishing
};

// Whether a call of `duration_ns` overran its block of `frame_size` samples at
// `sample_rate` Hz (strictly longer); a rate of 0 never does.
bool exceeds_budget(std::uint64_t duration_ns, std::uint64_t frame_size, std::uint64_t sample_rate) noexcept;

// Starts a call's measurement: inactive without an updater. Allocates, locks and waits on
// nothing.
ProcessMeasurement measurement_begin(const MetricsUpdater* updater) noexcept;

// Hands a successful call's measurement to the telemetry thread without locking or
// waiting. Does nothing without an updater or for an inactive measurement.
void measurement_publish(ProcessMeasurement& measurement, MetricsUpdater* updater) noexcept;

}  // namespace nuv::telemetry
