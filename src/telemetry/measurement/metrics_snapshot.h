#pragma once

#include <cstdint>

namespace nuv::telemetry {

// The measurement of the process calls since the telemetry side last took a snapshot.
// Sum fields add up over those calls, process_duration_max_ns is their largest, and the
// current fields are the newest call's.
struct MetricsSnapshot {
  std::uint64_t process_calls = 0;            // sum
  std::uint64_t speech_ms = 0;                // current running total
  std::uint64_t input_clipping_samples = 0;   // sum
  std::uint64_t output_clipping_samples = 0;  // sum
  double signal_energy = 0.0;                 // sum
  double noise_energy = 0.0;                  // sum
  std::uint64_t process_duration_sum_ns = 0;  // sum
  std::uint64_t process_duration_max_ns = 0;  // maximum
  std::uint64_t realtime_violations = 0;      // sum
  std::uint64_t processed_ms = 0;             // current running total
  bool vad_created = false;                   // current
  std::uint64_t sample_rate = 0;              // current
  std::uint64_t frame_size = 0;               // current
  std::uint64_t output_delay = 0;             // current
  float enhancement_level = 0.0f;             // current, as set
  bool bypass = false;                        // current
};

}  // namespace nuv::telemetry
