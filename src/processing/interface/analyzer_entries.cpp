/*
 * C entry points for the analyzer half of an analyzer pair. Each one checks its pointers, forwards
 * to the processing layer, and turns the result, or any exception, into a status code, so no
 * exception crosses the interface. Reset and session termination touch only the shared control
 * record and the telemetry part.
 */
#include <memory>

#include "nuv.h"
#include "processing/core/analyzer_core.h"
#include "processing/interface/analyzer_handle.h"
#include "processing/interface/analyzer_pair_create.h"
#include "processing/interface/collector_handle.h"
#include "processing/interface/model_handle.h"
#include "processing/interface/processing_error.h"
#include "telemetry/session/telemetry_session.h"

// The result record crosses the interface as seven packed floats.
static_assert(sizeof(NuvAnalysisResult) == 7 * sizeof(float));

extern "C" NuvErrorCode nuv_analyzer_pair_create(NuvCollector** out_collector, NuvAnalyzer** out_analyzer,
                                                 const NuvModel* model) {
  if (out_collector == nullptr || out_analyzer == nullptr || model == nullptr) return NUV_ERROR_NULL_POINTER;
  try {
    // Builds both cores over a new share of the model; a creation error is returned unchanged.
    auto created = nuv::processing::analyzer_pair_create(*model->mapped.get());
    if (!created) return created.error();
    // Holding the collector in a unique_ptr means that if allocating the analyzer handle throws,
    // the collector is freed and neither output is written.
    auto collector = std::make_unique<NuvCollector>(std::move(created->cores.collector));
    auto* analyzer = new NuvAnalyzer(std::move(created->cores.analyzer), std::move(created->model));
    *out_collector = collector.release();
    *out_analyzer = analyzer;
    return NUV_OK;
  } catch (...) {
    return NUV_ERROR_INTERNAL;
  }
}

extern "C" void nuv_analyzer_destroy(NuvAnalyzer* analyzer) {
  try {
    delete analyzer;
  } catch (...) {
    // Releasing never throws; nothing may leave an entry regardless.
  }
}

extern "C" NuvErrorCode nuv_analyzer_analyze(NuvAnalyzer* analyzer, NuvAnalysisResult* out) {
  if (analyzer == nullptr || out == nullptr) return NUV_ERROR_NULL_POINTER;
  try {
    const auto error = nuv::processing::analyzer_analyze(*analyzer->core, *out);
    // status_for maps the core's error to its code; no error means NUV_OK.
    return error ? nuv::status_for(*error) : NUV_OK;
  } catch (...) {
    // A runner failure (a model that cannot run this window) or lack of memory.
    return NUV_ERROR_INTERNAL;
  }
}

extern "C" NuvErrorCode nuv_analyzer_reset(NuvAnalyzer* analyzer) {
  if (analyzer == nullptr) return NUV_ERROR_NULL_POINTER;
  // This only raises the flag in the shared control with a relaxed store; nothing is reset within
  // this call.
  analyzer->core->control->reset_requested.store(true, std::memory_order_relaxed);
  return NUV_OK;
}

extern "C" NuvErrorCode nuv_analyzer_terminate_session(NuvAnalyzer* analyzer) {
  if (analyzer == nullptr) return NUV_ERROR_NULL_POINTER;
  // Without a telemetry part this does nothing and still reports success.
  if (analyzer->core->telemetry) nuv::telemetry::telemetry_session_end(*analyzer->core->telemetry);
  return NUV_OK;
}
