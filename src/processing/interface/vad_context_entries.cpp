/*
 * Lets C callers read a detector's decision and tune it through a context holding two blocks: the
 * hysteresis stage's control and the core's control. All accesses are relaxed atomics. Probability
 * and the speech flag are published by the processing side, and the three tuning values are
 * written here for it to read. In both get and set, an identifier not listed falls through to the
 * minimum speech duration, so the two stay symmetric.
 */
#include "nuv.h"
#include "processing/interface/context_handles.h"
#include "processing/interface/vad_handle.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Inclusive bounds: in_range(0.5, 1.0) and in_range(1.0, 1.0) pass, in_range(1.01, 1.0) fails.
bool in_range(float value, float high) noexcept { return value >= 0.0f && value <= high; }  // NaN fails

}  // namespace

extern "C" NuvErrorCode nuv_vad_context_create(NuvVadContext** out, const NuvVad* vad) {
  if (out == nullptr || vad == nullptr) return NUV_ERROR_NULL_POINTER;
  try {
    const auto& pipeline = vad->core->pipeline;
    // A core without a pipeline or without a hysteresis stage cannot give a context; this is
    // reported as internal, not as a null pointer.
    if (!pipeline || !pipeline->vad_hysteresis) return NUV_ERROR_INTERNAL;
    *out = new NuvVadContext{pipeline->vad_hysteresis->control, vad->core->control};
    return NUV_OK;
  } catch (...) {
    return NUV_ERROR_INTERNAL;
  }
}

extern "C" void nuv_vad_context_destroy(NuvVadContext* context) { delete context; }

extern "C" NuvErrorCode nuv_vad_context_get_prediction_delay(const NuvVadContext* context, size_t* out) {
  if (context == nullptr || out == nullptr) return NUV_ERROR_NULL_POINTER;
  *out = context->control->audio_delay.load(kRelaxed);
  return NUV_OK;
}

extern "C" NuvErrorCode nuv_vad_context_get_raw_probability(const NuvVadContext* context, float* out) {
  if (context == nullptr || out == nullptr) return NUV_ERROR_NULL_POINTER;
  *out = context->vad->raw_probability.load(kRelaxed);
  return NUV_OK;
}

extern "C" NuvErrorCode nuv_vad_context_is_speech_detected(const NuvVadContext* context, bool* out) {
  if (context == nullptr || out == nullptr) return NUV_ERROR_NULL_POINTER;
  *out = context->vad->speech_detected.load(kRelaxed);
  return NUV_OK;
}

extern "C" NuvErrorCode nuv_vad_context_get_parameter(const NuvVadContext* context, uint32_t parameter, float* out) {
  if (context == nullptr || out == nullptr) return NUV_ERROR_NULL_POINTER;
  const auto& vad = *context->vad;
  switch (parameter) {
    case NUV_VAD_PARAMETER_SPEECH_HOLD_DURATION:
      *out = vad.speech_hold_duration.load(kRelaxed);
      break;
    case NUV_VAD_PARAMETER_SENSITIVITY:
      *out = vad.sensitivity.load(kRelaxed);
      break;
    default:  // as set_parameter: any other identifier is the minimum speech duration
      *out = vad.minimum_speech_duration.load(kRelaxed);
      break;
  }
  return NUV_OK;
}

extern "C" NuvErrorCode nuv_vad_context_set_parameter(NuvVadContext* context, uint32_t parameter, float value) {
  if (context == nullptr) return NUV_ERROR_NULL_POINTER;
  auto& vad = *context->vad;
  switch (parameter) {
    case NUV_VAD_PARAMETER_SPEECH_HOLD_DURATION:
      // The upper bound is the maximum the pipeline publishes, recomputed from rate and hop on
      // every configure, so a value accepted at one rate may be refused after re-initialising at
      // another.
      if (!in_range(value, vad.max_speech_hold_duration.load(kRelaxed))) return NUV_ERROR_PARAMETER_OUT_OF_RANGE;
      vad.speech_hold_duration.store(value, kRelaxed);
      break;
    case NUV_VAD_PARAMETER_SENSITIVITY:
      if (!in_range(value, 1.0f)) return NUV_ERROR_PARAMETER_OUT_OF_RANGE;
      vad.sensitivity.store(value, kRelaxed);
      break;
    default:
      if (!in_range(value, 1.0f)) return NUV_ERROR_PARAMETER_OUT_OF_RANGE;
      vad.minimum_speech_duration.store(value, kRelaxed);
      break;
  }
  return NUV_OK;
}

extern "C" NuvErrorCode nuv_vad_context_reset(NuvVadContext* context) {
  if (context == nullptr) return NUV_ERROR_NULL_POINTER;
  context->control->reset_requested.store(true, kRelaxed);
  // Clearing the published decision here makes reads right after a reset show no speech and zero
  // probability at once.
  context->vad->speech_detected.store(false, kRelaxed);
  context->vad->raw_probability.store(0.0f, kRelaxed);
  return NUV_OK;
}
