#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "nuv.h"

namespace nuv::telemetry {

// One telemetry session's settings.
struct TelemetrySettings {
  bool enable = false;
  std::optional<std::string> session_id;  // none: the session draws an identifier at random
  std::chrono::milliseconds export_interval{60'000};
  float snr_speech_threshold = 1e-4f;  // power ratio; -40 dB
};

// The settings the environment gives: metrics on only when NUV_SDK_OTEL_ENABLE is exactly
// "1". Reads the environment at every call, so it belongs to creation.
TelemetrySettings telemetry_settings_default();

// The settings of one instance: the environment's, with the record's enable flag, its
// session identifier (invalid UTF-8 replaced by U+FFFD; null gives none) and its export
// interval when not 0. Without a record, the environment's alone. Only reads the record.
TelemetrySettings telemetry_settings_from_config(const NuvOtelConfig* config);

}  // namespace nuv::telemetry
