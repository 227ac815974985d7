#pragma once

#include <array>

#include "telemetry/user_metrics/meter.h"

namespace nuv::telemetry {

// The fifteen usage instruments, in the order they are created. The last one, the
// observable output delay, is the one whose callback records all the others.
enum UsageInstrument : std::size_t {
  kProcessed,
  kSampleRate,
  kChannels,
  kFrameSize,
  kEnhancementLevel,
  kBypass,
  kVadCreated,
  kRealtimeViolations,
  kProcessDurationAvg,
  kProcessDurationMax,
  kSpeechDuration,
  kInputClippingSamples,
  kOutputClippingSamples,
  kSnr,
  kOutputDelay,
  kUsageInstrumentCount
};

extern const std::array<InstrumentDescriptor, kUsageInstrumentCount> kUsageInstruments;

}  // namespace nuv::telemetry
