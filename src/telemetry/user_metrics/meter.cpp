/*
 * Keeps one State per created instrument in a vector indexed by its Instrument id. The set,
 * observe and add calls write into that state. collect() runs the registered callback, then copies
 * each instrument that has a value into a batch stamped with the meter's creation time and the
 * current time.
 */
#include "telemetry/user_metrics/meter.h"

namespace nuv::telemetry {

std::uint64_t unix_time_nano() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
}

Meter::Meter(std::string scope, Attributes attributes)
    : scope_(std::move(scope)), attributes_(std::move(attributes)), start_time_unix_nano_(unix_time_nano()) {}

// Ids are vector positions: the first instrument created is 0, the next 1. The descriptor is kept
// by pointer, so it must outlive the meter.
Meter::Instrument Meter::create(const InstrumentDescriptor& descriptor) {
  instruments_.push_back(State{&descriptor});
  return instruments_.size() - 1;
}

void Meter::store(Instrument id, std::uint64_t u64, double f64) noexcept {
  State& state = instruments_[id];
  state.has_value = true;
  state.u64 = u64;
  state.f64 = f64;
}

void Meter::add(Instrument counter, std::uint64_t value) noexcept {
  State& state = instruments_[counter];
  state.has_value = true;
  state.u64 += value;
}

MetricsBatch Meter::collect() {
  if (callback_) callback_(*this);
  MetricsBatch batch;
  batch.scope = scope_;
  // The batch points into this meter's attributes, so it stays usable only while the meter lives.
  batch.attributes = &attributes_;
  batch.start_time_unix_nano = start_time_unix_nano_;
  batch.time_unix_nano = unix_time_nano();
  for (const State& state : instruments_) {
    if (state.has_value) batch.points.push_back({state.descriptor, state.u64, state.f64});
  }
  return batch;
}

}  // namespace nuv::telemetry
