#pragma once

#include <string>

#include "telemetry/user_metrics/meter.h"

namespace nuv::telemetry {

// A collected batch as the binary protobuf body of an OTLP ExportMetricsServiceRequest:
// one resource whose only attribute is service.name "nuv-sdk", one scope, one data point
// per instrument carrying the meter's attributes. Counters are monotonic cumulative sums,
// gauges and observable gauges are gauges. Values are always written, zeros included.
std::string encode_export_request(const MetricsBatch& batch);

}  // namespace nuv::telemetry
