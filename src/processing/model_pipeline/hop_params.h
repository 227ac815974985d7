#pragma once

#include <cstdint>

namespace nuv::processing {

// What the processing core hands each hop of one process call.
struct HopParams {
  std::uint32_t snr_enabled = 0;      // 1 while the call's telemetry measurement is active
  float snr_speech_threshold = 0.0f;  // power ratio below which a hop is left out of the SNR sums
  float level = 0.0f;                 // the enhancement level as set
  float effective_level = 0.0f;       // 0 under bypass, else level x the model's level scale
};

}  // namespace nuv::processing
