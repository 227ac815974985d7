/*
 * Checks that the default settings read the speech threshold from an environment variable in
 * decibels and hold it as a power ratio, falling back to -40 dB when the value is unset, empty or
 * not wholly a number.
 */
#include "telemetry/session/telemetry_settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace nuv::telemetry {
namespace {

TEST(TelemetrySettings, SpeechThresholdIsAPowerRatioFromDecibelsInTheEnvironment) {
  struct Case {
    const char* value;  // null: unset
    float db;
  };
  // A sign or exponent is accepted, but a leading or trailing space makes the value fall back.
  const Case cases[] = {
      {nullptr, -40.0f},   {"-20", -20.0f},  {"+6", 6.0f},     {"-3.5e1", -35.0f},
      {"letters", -40.0f}, {" -20", -40.0f}, {"-20 ", -40.0f}, {"", -40.0f},
  };
  for (const Case& c : cases) {
    if (c.value == nullptr) {
      ::unsetenv("NUV_SDK_OTEL_SNR_SPEECH_THRESHOLD");
    } else {
      ::setenv("NUV_SDK_OTEL_SNR_SPEECH_THRESHOLD", c.value, 1);
    }
    // The amplitude is squared into power: -20 dB gives 10^-1 = 0.1, then 0.01, as the checks
    // below confirm.
    const float amplitude = std::pow(10.0f, c.db / 20.0f);
    EXPECT_EQ(telemetry_settings_default().snr_speech_threshold, amplitude * amplitude) << (c.value ? c.value : "-");
  }
  ::unsetenv("NUV_SDK_OTEL_SNR_SPEECH_THRESHOLD");
  EXPECT_NEAR(snr_speech_threshold_from_db(-20.0f), 0.01f, 1e-9f);
  EXPECT_NEAR(snr_speech_threshold_from_db(-40.0f), 0.0001f, 1e-12f);
}

}  // namespace
}  // namespace nuv::telemetry
