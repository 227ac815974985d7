#include "telemetry/measurement/process_measurement.h"

#include <algorithm>

namespace nuv::telemetry {
namespace {

// Folds the sums and the maximum of `earlier` into `into`, whose current fields are the
// newer ones and stay.
void fold_earlier(MetricsSnapshot& into, const MetricsSnapshot& earlier) noexcept {
  into.process_calls += earlier.process_calls;
  into.input_clipping_samples += earlier.input_clipping_samples;
  into.output_clipping_samples += earlier.output_clipping_samples;
  into.signal_energy += earlier.signal_energy;
  into.noise_energy += earlier.noise_energy;
  into.process_duration_sum_ns += earlier.process_duration_sum_ns;
  into.process_duration_max_ns = std::max(into.process_duration_max_ns, earlier.process_duration_max_ns);
  into.realtime_violations += earlier.realtime_violations;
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
  // thread falls behind. The candidate is written straight into the writer's slot.
  const MetricsSnapshot& last = updater->last_published;
  const bool untaken = updater->snapshot_writer.publish_accumulating([&](MetricsSnapshot& slot, bool pending) {
    slot = call;
    if (pending) fold_earlier(slot, last);
  });
  if (untaken) fold_earlier(call, last);
  updater->last_published = call;
}

}  // namespace nuv::telemetry
