/*
 * Exposes voice activity detectors to C callers. They follow the processor entries but accept only
 * VAD models and process a private copy of the samples, because the caller's buffer is const while
 * the core works on its span in place. The copy buffer, sized to the core's block, also marks the
 * detector as initialised: process refuses while it is empty. Core errors become statuses through
 * status_of.
 */
#include <algorithm>
#include <span>

#include "nuv.h"
#include "processing/core/processor_core.h"
#include "processing/interface/core_create.h"
#include "processing/interface/initialize_entry.h"
#include "processing/interface/model_handle.h"
#include "processing/interface/processing_error.h"
#include "processing/interface/vad_handle.h"
#include "telemetry/session/telemetry_session.h"

namespace {

NuvErrorCode status_of(const std::optional<nuv::ProcessingError>& error) noexcept {
  return error ? nuv::status_for(*error) : NUV_OK;
}

}  // namespace

extern "C" NuvErrorCode nuv_vad_create(NuvVad** out, const NuvModel* model, const NuvOtelConfig* otel) {
  if (out == nullptr || model == nullptr) return NUV_ERROR_NULL_POINTER;
  try {
    // Any kind other than VAD is refused before a core is built.
    if (model->mapped->model.metadata.kind() != nuv::ModelMetadataKind::Vad) return NUV_ERROR_MODEL_TYPE_UNSUPPORTED;
    auto created = nuv::processing::core_create(*model->mapped.get(), otel);
    if (!created) return created.error();
    *out = new NuvVad(std::move(created->core), std::move(created->model));
    return NUV_OK;
  } catch (...) {
    return NUV_ERROR_INTERNAL;
  }
}

extern "C" void nuv_vad_destroy(NuvVad* vad) {
  try {
    delete vad;
  } catch (...) {
    // Releasing never throws; nothing may leave an entry regardless.
  }
}

extern "C" NuvErrorCode nuv_vad_initialize(NuvVad* vad, uint32_t sample_rate, size_t block_size,
                                           bool variable_block_size) {
  if (vad == nullptr) return NUV_ERROR_NULL_POINTER;
  // A failed initialise leaves the detector without its copy buffer.
  std::vector<float>().swap(vad->input_copy);
  return nuv::initialize_entry(vad->core->initialized, [&] {
    const auto error = nuv::processing::core_initialize(*vad->core, sample_rate, block_size, variable_block_size);
    if (error) return status_of(error);
    // Sized from the core's re-blocking block size; for a block of 480, process accepts up to 480
    // samples and calls with n = 481 are a mismatch.
    vad->input_copy.assign(vad->core->reblock.block_size, 0.0f);
    return NUV_OK;
  });
}

extern "C" NuvErrorCode nuv_vad_process(NuvVad* vad, const float* audio, size_t n) {
  if (vad == nullptr || audio == nullptr) return NUV_ERROR_NULL_POINTER;
  if (vad->input_copy.empty()) return NUV_ERROR_NOT_INITIALIZED;
  // Longer calls are refused before copying, so the copy buffer never overruns.
  if (n > vad->input_copy.size()) return NUV_ERROR_AUDIO_CONFIG_MISMATCH;
  // Only the first n samples are overwritten, and the core is given only those n.
  std::copy_n(audio, n, vad->input_copy.data());
  return status_of(nuv::processing::core_process(*vad->core, std::span<float>(vad->input_copy.data(), n)));
}

extern "C" NuvErrorCode nuv_vad_terminate_session(NuvVad* vad) {
  if (vad == nullptr) return NUV_ERROR_NULL_POINTER;
  // A core without telemetry still reports success.
  if (vad->core->telemetry) nuv::telemetry::telemetry_session_end(*vad->core->telemetry);
  return NUV_OK;
}
