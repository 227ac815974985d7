#include "telemetry/measurement/process_measurement.h"

#include <algorithm>

namespace nuv::telemetry {
namespace {

// `last` with `call` folded in: sums added, the longer duration kept, current fields
// taken from `call`.
MetricsSnapshot accumulate(const MetricsSnapshot& last, const MetricsSnapshot& call) noexcept {
  MetricsSnapshot out = call;
  out.process_calls += last.process_calls;
  out.input_clipping_samples += last.input_clipping_samples;
  out.output_clipping_samples += last.output_clipping_samples;
  out.signal_energy += last.signal_energy;
  out.noise_energy += last.noise_energy;
  out.process_duration_sum_ns += last.process_duration_sum_ns;
  out.process_duration_max_ns = std::max(last.process_duration_max_ns, call.process_duration_max_ns);
  out.realtime_violations += last.realtime_violations;
  return out;
}

}  // namespace

bool exceeds_budget(std::uint64_t duration_ns, std::uint64_t frame_size, std::uint64_t sample_rate) noexcept {
  if (sample_rate == 0) return false;
  return duration_ns > frame_size * 1'000'000'000ull / sample_rate;
}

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
  const auto elapsed = std::chrono::steady_clock::now() - measurement.start_instant;
  const std::uint64_t duration =
      elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(std::chrono::nanoseconds(elapsed).count());

  MetricsSnapshot& call = measurement.call;
  call.process_duration_sum_ns = duration;
  call.process_duration_max_ns = duration;
  call.realtime_violations = exceeds_budget(duration, call.frame_size, call.sample_rate) ? 1 : 0;

  // An untaken snapshot is folded into the next, so no call is lost when the telemetry
  // thread falls behind.
  const MetricsSnapshot accumulated = accumulate(updater->last_published, call);
  const bool untaken = updater->snapshot_writer.publish_accumulating(
      [&](MetricsSnapshot& slot, bool pending) { slot = pending ? accumulated : call; });
  updater->last_published = untaken ? accumulated : call;
}

}  // namespace nuv::telemetry
