/*
 * Descriptor table for the usage instruments, giving each one's name, kind, value type, unit and
 * description. Positions follow the UsageInstrument enum, so creating them in table order on a
 * fresh meter makes each Instrument id equal its enum value. The table has static storage, which
 * keeps the descriptor pointers held by a meter and by its batches valid for the whole run.
 */
#include "telemetry/user_metrics/usage_instruments.h"

namespace nuv::telemetry {

using enum InstrumentKind;
using enum ValueType;

// Three entries are counters and are exported as monotonic cumulative sums. All the others, the
// observable output delay included, are exported as gauges. An empty unit leaves the unit field
// out of the export, while the description is always sent. F64 entries are reported from as_f64
// and U64 entries from as_u64 as fixed64 bits. A counter appears only after its first add, since
// the meter reports an instrument only once it has a value.
const std::array<InstrumentDescriptor, kUsageInstrumentCount> kUsageInstruments = {{
    {"usage.processed", Gauge, U64, "ms", "Cumulative duration of audio processed this session."},
    {"audio.sample_rate", Gauge, U64, "Hz", "Sample rate of the audio stream configured for this session."},
    {"audio.channels", Gauge, U64, "", "Number of audio channels configured for this session."},
    {"audio.frame_size", Gauge, U64, "{samples}",
     "Number of samples per processing block configured for this session."},
    {"processor.enhancement_level", Gauge, F64, "", "Current enhancement strength on a scale from 0.0 to 1.0."},
    {"processor.bypass", Gauge, U64, "",
     "Whether the enhancement processor is in bypass mode (1 = bypass active, 0 = processing active)."},
    {"processor.vad_created", Gauge, U64, "",
     "Whether this session runs a dedicated voice activity detection (VAD) model (1 = VAD model, 0 = any other "
     "model)."},
    {"experimental.processor.realtime_violations", Counter, U64, "",
     "Cumulative number of process() calls that exceeded the audio buffer duration, indicating real-time budget "
     "overruns."},
    {"experimental.processor.process_duration_avg", Gauge, F64, "ns",
     "Average wall-clock time spent inside process() per call over the last export interval."},
    {"experimental.processor.process_duration_max", Gauge, U64, "ns",
     "Peak wall-clock time spent inside process() in any single call during the last export interval."},
    {"experimental.vad.speech_duration", Gauge, U64, "ms",
     "Cumulative duration of audio frames classified as containing speech by the voice activity detector. Reported "
     "for dedicated VAD models only; always zero for enhancement and bypass models."},
    {"experimental.audio.input_clipping_samples", Counter, U64, "{samples}",
     "Cumulative number of input samples outside the [-1.0, 1.0] range (full-scale clipping)."},
    {"experimental.audio.output_clipping_samples", Counter, U64, "{samples}",
     "Cumulative number of output samples whose absolute value reached or exceeded 1.0 (full-scale clipping) after "
     "enhancement."},
    {"experimental.audio.snr", Gauge, F64, "dB",
     "Signal-to-noise ratio of the enhanced audio over the last export interval, computed as "
     "10*log10(signal_power / noise_power) where noise is the residual between the original and enhanced signal. Not "
     "reported during bypass."},
    {"processor.output_delay", ObservableGauge, U64, "{samples}",
     "Algorithmic delay introduced by the enhancement model, measured in samples."},
}};

}  // namespace nuv::telemetry
