#include "telemetry/session/telemetry_session.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

#include "telemetry/measurement/process_measurement.h"
#include "telemetry/thread/telemetry_runtime.h"

namespace nuv::telemetry {
namespace {

TEST(TelemetrySession, DisabledSettingsStartNoSession) {
  EXPECT_EQ(telemetry_session_start(TelemetrySettings{}, "model"), nullptr);
}

// Sessions started, fed and ended from several threads at once, with exports running on
// the telemetry thread (to a closed loopback port, so every one fails at once; the timeout
// only bounds the last end's wait): when the last end returns, every session task has
// finished. Meant for ThreadSanitizer too.
TEST(TelemetrySessionConcurrent, SessionsStartMeasureAndEndFromManyThreads) {
  ::setenv("OTEL_EXPORTER_OTLP_METRICS_ENDPOINT", "http://127.0.0.1:9/v1/metrics", 1);
  ::setenv("OTEL_EXPORTER_OTLP_METRICS_TIMEOUT", "2000", 1);
  TelemetrySettings settings;
  settings.enable = true;
  settings.export_interval = std::chrono::milliseconds(5);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&settings, t] {
      for (int round = 0; round < 3; ++round) {
        auto updater = telemetry_session_start(settings, "model-" + std::to_string(t));
        ASSERT_NE(updater, nullptr);
        for (int i = 0; i < 200; ++i) {
          ProcessMeasurement m = measurement_begin(updater.get());
          m.call.process_calls = 1;
          m.call.sample_rate = 48000;
          m.call.frame_size = 480;
          measurement_publish(m, updater.get());
          if (i % 50 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        telemetry_session_end(*updater);
        telemetry_session_end(*updater);  // once only
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(telemetry_runtime_get()->live_sessions.load(), 0u);
  EXPECT_EQ(telemetry_runtime_get()->tasks.running(), 0u);
  ::unsetenv("OTEL_EXPORTER_OTLP_METRICS_ENDPOINT");
  ::unsetenv("OTEL_EXPORTER_OTLP_METRICS_TIMEOUT");
}

}  // namespace
}  // namespace nuv::telemetry
