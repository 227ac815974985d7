#pragma once

#include <cstdint>

namespace nuv::processing {

// The per-call totals the pipeline adds to; the core zeroes them at the start of each call
// and turns them into telemetry.
struct HopCounters {
  std::uint64_t processed_samples = 0;
  std::uint64_t input_clipping_samples = 0;   // |x| >= 1.0
  std::uint64_t output_clipping_samples = 0;  // |y| >= 1.0
  double signal_energy = 0.0;
  double noise_energy = 0.0;
};

}  // namespace nuv::processing
