#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace nuv::telemetry {

// The little of an OpenTelemetry metrics SDK that usage metrics need: synchronous gauges,
// monotonic counters and observable gauges, each with one series (every measurement of a
// meter carries the same attributes), aggregated cumulatively: a counter keeps its running
// total, a gauge its last value, and an instrument is reported from its first measurement
// on. Single-threaded: the telemetry thread owns a meter.
enum class InstrumentKind { Gauge, Counter, ObservableGauge };
enum class ValueType { U64, F64 };

struct InstrumentDescriptor {
  std::string_view name;
  InstrumentKind kind;
  ValueType type;
  std::string_view unit;  // empty: none
  std::string_view description;
};

using Attributes = std::vector<std::pair<std::string, std::string>>;

// One instrument's value at a collection.
struct MetricPoint {
  const InstrumentDescriptor* instrument;
  std::uint64_t as_u64 = 0;  // ValueType::U64
  double as_f64 = 0.0;       // ValueType::F64
};

struct MetricsBatch {
  std::string_view scope;
  const Attributes* attributes = nullptr;
  std::uint64_t start_time_unix_nano = 0;  // when the meter was made
  std::uint64_t time_unix_nano = 0;        // when the batch was collected
  std::vector<MetricPoint> points;         // instruments that have a value, in creation order
};

class Meter {
 public:
  using Instrument = std::size_t;
  using Callback = std::function<void(Meter&)>;

  Meter(std::string scope, Attributes attributes);

  Instrument create(const InstrumentDescriptor& descriptor);
  // The callback that feeds the observable gauges; collect() runs it first.
  void register_callback(Callback callback) { callback_ = std::move(callback); }

  void set(Instrument gauge, std::uint64_t value) noexcept { store(gauge, value, 0.0); }
  void set(Instrument gauge, double value) noexcept { store(gauge, 0, value); }
  void observe(Instrument gauge, std::uint64_t value) noexcept { store(gauge, value, 0.0); }
  void add(Instrument counter, std::uint64_t value) noexcept;

  // Runs the callback, then reports every instrument that has a value.
  MetricsBatch collect();

 private:
  struct State {
    const InstrumentDescriptor* descriptor;
    bool has_value = false;
    std::uint64_t u64 = 0;
    double f64 = 0.0;
  };
  void store(Instrument id, std::uint64_t u64, double f64) noexcept;

  std::string scope_;
  Attributes attributes_;
  std::uint64_t start_time_unix_nano_;
  std::vector<State> instruments_;
  Callback callback_;
};

std::uint64_t unix_time_nano() noexcept;

}  // namespace nuv::telemetry
