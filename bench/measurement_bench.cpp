// The per-call cost of telemetry on the audio thread: begin a measurement, fill the call's
// values as the core does, publish it into the snapshot hand-over. Runs with and without a
// reader taking snapshots on another thread (the telemetry side's pace does not matter
// to the writer, which never waits).

#include <atomic>
#include <thread>

#include "bench_support.h"
#include "telemetry/measurement/process_measurement.h"

namespace {

using namespace nuv::telemetry;

void measure_one_call(MetricsUpdater& updater, std::uint64_t i) {
  ProcessMeasurement m = measurement_begin(&updater);
  m.call.process_calls = 1;
  m.call.processed_ms = i;
  m.call.sample_rate = 48000;
  m.call.frame_size = 480;
  m.call.output_delay = 480;
  m.call.input_clipping_samples = i & 1;
  m.call.signal_energy = 1.0;
  m.call.noise_energy = 0.5;
  measurement_publish(m, &updater);
}

void BM_MeasurementPerCall(benchmark::State& state) {
  auto [writer, reader] = make_triple_buffer(MetricsSnapshot{});
  MetricsUpdater updater{TelemetrySettings{}, std::move(writer), {}, nullptr};
  const bool with_reader = state.range(0) != 0;
  std::atomic<bool> stop{false};
  std::thread telemetry;
  if (with_reader) {
    telemetry = std::thread([&, &reader = reader] {
      while (!stop.load(std::memory_order_relaxed)) {
        benchmark::DoNotOptimize(reader.read_new());
        std::this_thread::sleep_for(std::chrono::microseconds(50));
      }
    });
  }
  std::uint64_t i = 0;
  for (auto _ : state) measure_one_call(updater, ++i);
  stop = true;
  if (telemetry.joinable()) telemetry.join();
}
BENCHMARK(BM_MeasurementPerCall)->Arg(0)->Arg(1)->ArgName("reader");

// The floor: the two clock readings alone.
void BM_TwoClockReadings(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::chrono::steady_clock::now());
    benchmark::DoNotOptimize(std::chrono::steady_clock::now());
  }
}
BENCHMARK(BM_TwoClockReadings);

}  // namespace

int main(int argc, char** argv) { return nuv::bench::run_benchmarks(argc, argv); }
