/*
 * Exposes enhancement processors to C callers. Creation checks the model's kind, builds a core
 * with core_create, and wraps the core with a model share in a NuvProcessor. Initialise runs the
 * core set-up through initialize_entry with the core's initialized flag. Process hands the
 * caller's buffer straight to the core. Terminate ends a telemetry session when the core has one.
 * status_of turns an absent core error into NUV_OK and passes any other through status_for.
 */
#include <cstddef>
#include <span>

#include "nuv.h"
#include "processing/core/processor_core.h"
#include "processing/interface/core_create.h"
#include "processing/interface/initialize_entry.h"
#include "processing/interface/model_handle.h"
#include "processing/interface/processing_error.h"
#include "processing/interface/processor_handle.h"
#include "telemetry/session/telemetry_session.h"

// The telemetry record crosses the interface as a C struct with natural alignment.
static_assert(sizeof(NuvOtelConfig) == 24 && offsetof(NuvOtelConfig, session_id) == 8 &&
              offsetof(NuvOtelConfig, export_interval_ms) == 16);

namespace {

NuvErrorCode status_of(const std::optional<nuv::ProcessingError>& error) noexcept {
  return error ? nuv::status_for(*error) : NUV_OK;
}

}  // namespace

extern "C" NuvErrorCode nuv_processor_create(NuvProcessor** out, const NuvModel* model, const NuvOtelConfig* otel) {
  if (out == nullptr || model == nullptr) return NUV_ERROR_NULL_POINTER;
  try {
    const nuv::ModelMetadataKind kind = model->mapped->model.metadata.kind();
    // Only the two enhancement kinds pass; VAD or any other model is refused before a core is
    // built.
    if (kind != nuv::ModelMetadataKind::Enhancement && kind != nuv::ModelMetadataKind::DefaultEnhancement) {
      return NUV_ERROR_MODEL_TYPE_UNSUPPORTED;
    }
    auto created = nuv::processing::core_create(*model->mapped.get(), otel);
    // The creation error is returned directly as the entry's status.
    if (!created) return created.error();
    *out = new NuvProcessor(std::move(created->core), std::move(created->model));
    return NUV_OK;
  } catch (...) {
    return NUV_ERROR_INTERNAL;
  }
}

extern "C" void nuv_processor_destroy(NuvProcessor* processor) {
  try {
    delete processor;
  } catch (...) {
    // Releasing never throws; nothing may leave an entry regardless.
  }
}

extern "C" NuvErrorCode nuv_processor_initialize(NuvProcessor* processor, uint32_t sample_rate, size_t block_size,
                                                 bool variable_block_size) {
  if (processor == nullptr) return NUV_ERROR_NULL_POINTER;
  // The lambda captures by reference and runs inside initialize_entry, which returns the status
  // the lambda gives.
  return nuv::initialize_entry(processor->core->initialized, [&] {
    return status_of(nuv::processing::core_initialize(*processor->core, sample_rate, block_size, variable_block_size));
  });
}

extern "C" NuvErrorCode nuv_processor_process(NuvProcessor* processor, float* audio, size_t n) {
  if (processor == nullptr || audio == nullptr) return NUV_ERROR_NULL_POINTER;
  // The span covers the caller's own samples, so the mixed output is written back into that
  // buffer.
  return status_of(nuv::processing::core_process(*processor->core, std::span<float>(audio, n)));
}

extern "C" NuvErrorCode nuv_processor_terminate_session(NuvProcessor* processor) {
  if (processor == nullptr) return NUV_ERROR_NULL_POINTER;
  // A core without telemetry still reports success.
  if (processor->core->telemetry) nuv::telemetry::telemetry_session_end(*processor->core->telemetry);
  return NUV_OK;
}
