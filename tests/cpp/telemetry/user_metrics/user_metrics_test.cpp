/*
 * Tests record_snapshot, which turns a MetricsSnapshot into measurements on a Meter built with the
 * kUsageInstruments descriptors; the results are read back by instrument name through a
 * collection. The table cases show which derived instruments get a point and which are left out
 * when their value cannot be formed. A second case checks that repeated snapshots add to counters
 * and that the last value is kept where nothing new was recorded. A last case checks the SDK
 * version string built from a wrapper kind.
 */
#include "telemetry/user_metrics/user_metrics.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>

#include "telemetry/user_metrics/usage_instruments.h"

namespace nuv::telemetry {
namespace {

// The values a collection reports, by instrument name (absent: no measurement yet).
std::map<std::string, double> collect(Meter& meter) {
  // Each point is keyed by its instrument's name; the value is read from as_f64 for F64
  // instruments, otherwise from as_u64 converted to double.
  std::map<std::string, double> values;
  for (const MetricPoint& p : meter.collect().points) {
    values[std::string(p.instrument->name)] =
        p.instrument->type == ValueType::F64 ? p.as_f64 : static_cast<double>(p.as_u64);
  }
  return values;
}

Meter usage_meter() {
  Meter meter("nuv_usage", {});
  for (const InstrumentDescriptor& instrument : kUsageInstruments) meter.create(instrument);
  return meter;
}

TEST(UserMetrics, ASnapshotRecordsEveryInstrumentItHasAValueFor) {
  struct Case {
    const char* what;
    MetricsSnapshot snapshot;
    std::map<std::string, double> expected;  // besides the always-recorded ones
    std::vector<std::string> absent;
  };
  // Worked values: the average is 1000 / 4 = 250 ns, and 10 log10(10.0 / 0.1) = 20 matches the
  // expected snr.
  MetricsSnapshot base;
  base.process_calls = 4;
  base.process_duration_sum_ns = 1000;
  base.process_duration_max_ns = 400;
  base.signal_energy = 10.0;
  base.noise_energy = 0.1;
  // A single call taking 0 ns still yields an average of 0, but no max is recorded.
  MetricsSnapshot zero_duration = base;
  zero_duration.process_calls = 1;
  zero_duration.process_duration_sum_ns = zero_duration.process_duration_max_ns = 0;
  MetricsSnapshot silent = base;
  silent.signal_energy = 0.0;  // log10(0): minus infinity
  MetricsSnapshot no_noise = base;
  no_noise.noise_energy = 0.0;
  // With zero calls, no average is recorded, since the sum cannot be divided by zero calls.
  MetricsSnapshot no_calls = base;
  no_calls.process_calls = 0;
  const Case cases[] = {
      {"full",
       base,
       {{"experimental.processor.process_duration_avg", 250.0},
        {"experimental.processor.process_duration_max", 400.0},
        {"experimental.audio.snr", 20.0}},
       {}},
      {"a call of no measurable time",
       zero_duration,
       {{"experimental.processor.process_duration_avg", 0.0}},
       {"experimental.processor.process_duration_max"}},
      {"silent output", silent, {}, {"experimental.audio.snr"}},
      {"no noise", no_noise, {}, {"experimental.audio.snr"}},
      {"no calls", no_calls, {}, {"experimental.processor.process_duration_avg"}},
  };
  for (const Case& c : cases) {
    Meter meter = usage_meter();
    record_snapshot(meter, c.snapshot);
    const auto values = collect(meter);
    // These three instruments are expected for every case, including the realtime violations count
    // when it is 0.
    EXPECT_EQ(values.at("audio.channels"), 1.0) << c.what;
    EXPECT_EQ(values.count("processor.output_delay"), 1u) << c.what;
    EXPECT_EQ(values.count("experimental.processor.realtime_violations"), 1u) << c.what;  // added even when 0
    for (const auto& [name, value] : c.expected) EXPECT_NEAR(values.at(name), value, 1e-9) << c.what << " " << name;
    for (const auto& name : c.absent) EXPECT_EQ(values.count(name), 0u) << c.what << " " << name;
  }
}

TEST(UserMetrics, CountersAddUpAndGaugesKeepTheirLastValue) {
  Meter meter = usage_meter();
  // A meter that has had no snapshot yields no points at all.
  EXPECT_TRUE(meter.collect().points.empty());  // nothing before the first snapshot
  MetricsSnapshot s;
  s.input_clipping_samples = 3;
  s.processed_ms = 10;
  s.process_calls = 1;
  s.process_duration_sum_ns = s.process_duration_max_ns = 700;
  record_snapshot(meter, s);
  // The second snapshot adds 4 clipped samples to the 3 before, giving 7, while processed is
  // reported as given (20, not 30), and a max of 0 is not recorded, so the 700 stays.
  s.input_clipping_samples = 4;
  s.processed_ms = 20;
  s.process_duration_sum_ns = s.process_duration_max_ns = 0;
  record_snapshot(meter, s);
  const auto values = collect(meter);
  EXPECT_EQ(values.at("experimental.audio.input_clipping_samples"), 7.0);
  EXPECT_EQ(values.at("usage.processed"), 20.0);
  EXPECT_EQ(values.at("experimental.processor.process_duration_max"), 700.0);  // not recorded again: kept
  EXPECT_EQ(collect(meter), values);  // a collection without a snapshot changes nothing
}

TEST(UserMetrics, SdkVersionNamesTheWrapper) {
  // Wrapper kind 3 is expected to give a "-python" suffix and kind 2 a "-cpp" suffix; every kind
  // below the count must have a non-empty name.
  EXPECT_EQ(format_sdk_version("0.23.0", 3), "0.23.0-python");
  EXPECT_EQ(format_sdk_version("0.23.0", 2), "0.23.0-cpp");
  for (SdkWrapperKind kind = 0; kind < kSdkWrapperKindCount; ++kind) EXPECT_FALSE(sdk_wrapper_kind_name(kind).empty());
}

}  // namespace
}  // namespace nuv::telemetry
