/*
 * C entry points for the collector half of an analyzer pair: destroy, initialise and buffer audio,
 * each returning a status code and letting no exception escape where it is caught.
 */
#include <span>

#include "nuv.h"
#include "processing/core/collector_core.h"
#include "processing/interface/collector_handle.h"
#include "processing/interface/processing_error.h"

extern "C" void nuv_collector_destroy(NuvCollector* collector) {
  try {
    delete collector;
  } catch (...) {
    // Releasing never throws; nothing may leave an entry regardless.
  }
}

extern "C" NuvErrorCode nuv_collector_initialize(NuvCollector* collector, uint32_t sample_rate, size_t block_size,
                                                 bool variable_block_size) {
  if (collector == nullptr) return NUV_ERROR_NULL_POINTER;
  try {
    const auto error =
        nuv::processing::collector_initialize(*collector->core, sample_rate, block_size, variable_block_size);
    return error ? nuv::status_for(*error) : NUV_OK;
  } catch (...) {
    // Marking the core not initialised keeps a failed initialise from leaving it flagged as ready.
    collector->core->initialized = false;
    return NUV_ERROR_INTERNAL;
  }
}

extern "C" NuvErrorCode nuv_collector_buffer(NuvCollector* collector, const float* audio, size_t n) {
  if (collector == nullptr || audio == nullptr) return NUV_ERROR_NULL_POINTER;
  // A zero n gives an empty span over the non-null pointer; the core's error, if any, is mapped
  // with status_for.
  const auto error = nuv::processing::collector_buffer(*collector->core, std::span<const float>(audio, n));
  return error ? nuv::status_for(*error) : NUV_OK;
}
