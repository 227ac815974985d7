/*
 * Builds a session's metrics object and turns each new measurement snapshot into meter readings at
 * collection time. build_user_metrics creates the exporter first and gives up without it. It then
 * makes the meter with the three session attributes and creates every usage instrument. Last it
 * registers a callback that owns the snapshot reader. Each collection runs that callback, which
 * calls record_snapshot only when the reader has a snapshot it has not yet returned. Readings are
 * set as last values, except the violation and clipping counts, which are added.
 */
#include "telemetry/user_metrics/user_metrics.h"

#include <array>
#include <cmath>

#include "telemetry/user_metrics/usage_instruments.h"

namespace nuv::telemetry {
namespace {

constexpr std::array<std::string_view, kSdkWrapperKindCount> kWrapperKindNames = {
    "c", "rust", "cpp", "python", "node", "wasm", "pipecat", "livekit", "plugin", "server"};

}  // namespace

std::string_view sdk_wrapper_kind_name(SdkWrapperKind kind) noexcept {
  // The table is indexed by the kind's value, so a kind whose value is 2 gives "cpp". Any value
  // past the table's end gives "unknown" instead of reading out of bounds.
  return kind < kWrapperKindNames.size() ? kWrapperKindNames[kind] : std::string_view("unknown");
}

// For example, version "1.4.0" with a kind whose value is 3 gives "1.4.0-python".
std::string format_sdk_version(std::string_view version, SdkWrapperKind kind) {
  std::string text(version);
  text += '-';
  text += sdk_wrapper_kind_name(kind);
  return text;
}

void record_snapshot(Meter& meter, const MetricsSnapshot& s) {
  meter.observe(kOutputDelay, s.output_delay);
  meter.set(kProcessed, s.processed_ms);
  meter.set(kSampleRate, s.sample_rate);
  // Channels is always reported as 1; the snapshot has no channel field to read.
  meter.set(kChannels, std::uint64_t{1});
  meter.set(kFrameSize, s.frame_size);
  meter.set(kEnhancementLevel, static_cast<double>(s.enhancement_level));
  // Flags are exported as the integers 0 and 1.
  meter.set(kBypass, std::uint64_t{s.bypass ? 1u : 0u});
  meter.set(kVadCreated, std::uint64_t{s.vad_created ? 1u : 0u});
  // Violations and both clipping counts go through add, so each snapshot's value accumulates; the
  // other readings replace the previous value.
  meter.add(kRealtimeViolations, s.realtime_violations);
  // With no calls the average is skipped, which avoids dividing by zero and leaves the
  // instrument's earlier value. For example, a sum of 3,000,000 ns over 3 calls sets 1,000,000 ns.
  if (s.process_calls != 0) {
    meter.set(kProcessDurationAvg,
              static_cast<double>(s.process_duration_sum_ns) / static_cast<double>(s.process_calls));
  }
  // A zero maximum means nothing was timed, so the earlier value is kept.
  if (s.process_duration_max_ns != 0) meter.set(kProcessDurationMax, s.process_duration_max_ns);
  meter.set(kSpeechDuration, s.speech_ms);
  meter.add(kInputClippingSamples, s.input_clipping_samples);
  meter.add(kOutputClippingSamples, s.output_clipping_samples);
  // SNR is in decibels: signal energy 100 over noise energy 1 gives 20. A zero signal gives
  // log10(0) = -inf, which isfinite rejects, so no SNR is set.
  if (s.noise_energy > 0.0) {
    const double snr = 10.0 * std::log10(s.signal_energy / s.noise_energy);
    if (std::isfinite(snr)) meter.set(kSnr, snr);
  }
}

std::shared_ptr<UserMetrics> build_user_metrics(asio::io_context& io, const ExporterConfig& config,
                                                std::string session_id, std::string sdk_version, std::string model_id,
                                                TripleBufferReader<MetricsSnapshot> reader) {
  auto exporter = OtlpHttpClient::create(io, config);
  // Without an exporter nothing else is built, and the caller gets null.
  if (!exporter) return nullptr;

  auto metrics = std::make_shared<UserMetrics>();
  metrics->exporter = std::move(exporter);
  metrics->meter = std::make_unique<Meter>("nuv_usage", Attributes{{"session.id", std::move(session_id)},
                                                                   {"sdk.version", std::move(sdk_version)},
                                                                   {"model.id", std::move(model_id)}});
  // The instruments must exist before any collection runs the callback that sets them.
  for (const InstrumentDescriptor& instrument : kUsageInstruments) metrics->meter->create(instrument);
  // Runs at the start of every collection, on the telemetry thread only, so the reader is
  // never used by two threads. No new snapshot: nothing is recorded.
  metrics->meter->register_callback([reader = std::move(reader)](Meter& meter) mutable {
    if (const MetricsSnapshot* snapshot = reader.read_new()) record_snapshot(meter, *snapshot);
  });
  return metrics;
}

}  // namespace nuv::telemetry
