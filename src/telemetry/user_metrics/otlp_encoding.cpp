/*
 * Builds the export request from the inside out. Each message is written into its own
 * ProtobufWriter, then embedded whole in its parent as a nested field, so every parent knows its
 * child's size before writing it. The nesting runs request, then resource metrics, then the
 * resource and one scope metrics. The scope metrics hold the scope name and one metric per batch
 * point. metric() wraps a single data point in a Sum for counters and in a Gauge for every other
 * kind.
 */
#include "telemetry/user_metrics/otlp_encoding.h"

#include "telemetry/utils/protobuf_writer.h"

namespace nuv::telemetry {
namespace {

// Field numbers of the OTLP metrics protocol (opentelemetry/proto/metrics/v1 and friends).
namespace field {
constexpr std::uint32_t kRequestResourceMetrics = 1;
constexpr std::uint32_t kResourceMetricsResource = 1;
constexpr std::uint32_t kResourceMetricsScopeMetrics = 2;
constexpr std::uint32_t kResourceAttributes = 1;
constexpr std::uint32_t kScopeMetricsScope = 1;
constexpr std::uint32_t kScopeMetricsMetrics = 2;
constexpr std::uint32_t kScopeName = 1;
constexpr std::uint32_t kKeyValueKey = 1;
constexpr std::uint32_t kKeyValueValue = 2;
constexpr std::uint32_t kAnyValueString = 1;
constexpr std::uint32_t kMetricName = 1;
constexpr std::uint32_t kMetricDescription = 2;
constexpr std::uint32_t kMetricUnit = 3;
constexpr std::uint32_t kMetricGauge = 5;
constexpr std::uint32_t kMetricSum = 7;
constexpr std::uint32_t kDataPoints = 1;  // in Gauge and Sum
constexpr std::uint32_t kSumTemporality = 2;
constexpr std::uint32_t kSumMonotonic = 3;
constexpr std::uint32_t kPointStartTime = 2;
constexpr std::uint32_t kPointTime = 3;
constexpr std::uint32_t kPointAsDouble = 4;
constexpr std::uint32_t kPointAsInt = 6;
constexpr std::uint32_t kPointAttributes = 7;
}  // namespace field

// Cumulative temporality fits the meter's counters, whose running totals are only ever added to.
constexpr std::uint64_t kTemporalityCumulative = 2;

// A KeyValue whose value is an AnyValue holding a string. It serves both the resource attribute
// and each data point attribute.
ProtobufWriter key_value(std::string_view key, std::string_view value) {
  ProtobufWriter any;
  any.bytes(field::kAnyValueString, value);
  ProtobufWriter kv;
  kv.bytes(field::kKeyValueKey, key);
  kv.message(field::kKeyValueValue, any);
  return kv;
}

ProtobufWriter metric(const MetricsBatch& batch, const MetricPoint& point) {
  const InstrumentDescriptor& instrument = *point.instrument;
  ProtobufWriter data_point;
  // Both times come from the batch, so every point shares the meter's creation time and the
  // collection time.
  data_point.fixed64(field::kPointStartTime, batch.start_time_unix_nano);
  data_point.fixed64(field::kPointTime, batch.time_unix_nano);
  if (instrument.type == ValueType::F64) {
    data_point.double_value(field::kPointAsDouble, point.as_f64);
  } else {
    data_point.fixed64(field::kPointAsInt, point.as_u64);  // sfixed64: the same bits
  }
  // The same meter attributes repeat on every point, one KeyValue each. attributes must be
  // non-null, as collect() sets it.
  for (const auto& [key, value] : *batch.attributes) data_point.message(field::kPointAttributes, key_value(key, value));

  ProtobufWriter data;
  data.message(field::kDataPoints, data_point);
  ProtobufWriter out;
  out.bytes(field::kMetricName, instrument.name);
  // The description is written even when it is empty, unlike the unit below.
  out.bytes(field::kMetricDescription, instrument.description);
  if (!instrument.unit.empty()) out.bytes(field::kMetricUnit, instrument.unit);
  // The Sum-only fields go into data after its data point has been written. Field order inside a
  // protobuf message does not change its meaning.
  if (instrument.kind == InstrumentKind::Counter) {
    data.varint(field::kSumTemporality, kTemporalityCumulative);
    data.varint(field::kSumMonotonic, 1);
    out.message(field::kMetricSum, data);
  } else {
    out.message(field::kMetricGauge, data);
  }
  return out;
}

}  // namespace

std::string encode_export_request(const MetricsBatch& batch) {
  ProtobufWriter resource;
  // The resource carries only this fixed attribute; the batch's own attributes go on each data
  // point instead.
  resource.message(field::kResourceAttributes, key_value("service.name", "nuv-sdk"));

  ProtobufWriter scope;
  scope.bytes(field::kScopeName, batch.scope);
  ProtobufWriter scope_metrics;
  scope_metrics.message(field::kScopeMetricsScope, scope);
  for (const MetricPoint& point : batch.points)
    scope_metrics.message(field::kScopeMetricsMetrics, metric(batch, point));

  ProtobufWriter resource_metrics;
  resource_metrics.message(field::kResourceMetricsResource, resource);
  resource_metrics.message(field::kResourceMetricsScopeMetrics, scope_metrics);
  ProtobufWriter request;
  request.message(field::kRequestResourceMetrics, resource_metrics);
  return request.take();
}

}  // namespace nuv::telemetry
