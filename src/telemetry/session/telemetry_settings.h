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

// The power ratio of a level in decibels: (10^(dB/20))², in single precision.
float snr_speech_threshold_from_db(float db) noexcept;

// The settings the environment gives: metrics on only when NUV_SDK_OTEL_ENABLE is exactly
// "1", the speech threshold from NUV_SDK_OTEL_SNR_SPEECH_THRESHOLD (dB; -40 when unset or
// not a number). Reads the environment at every call, so it belongs to creation.
TelemetrySettings telemetry_settings_default();

// The settings of one instance: the environment's, with the record's enable flag, its
// session identifier (invalid UTF-8 replaced by U+FFFD; null gives none) and its export
// interval when not 0. Without a record, the environment's alone. Only reads the record.
TelemetrySettings telemetry_settings_from_config(const NuvOtelConfig* config);

}  // namespace nuv::telemetry
