/*
 * Lets C callers read and change a processor's control values through a context built from the
 * core's control member. Every access is a relaxed atomic load or store on that block, so reads
 * and writes may run while the processor works. Reset only raises a flag and clears nothing
 * itself.
 */
#include <cmath>

#include "nuv.h"
#include "processing/interface/context_handles.h"
#include "processing/interface/processor_handle.h"

namespace {

constexpr auto kRelaxed = std::memory_order_relaxed;

// Both bounds are inclusive, so 0.0 and 1.0 pass while -0.1 and 1.5 fail.
bool in_unit_range(float value) noexcept { return value >= 0.0f && value <= 1.0f; }  // NaN fails

}  // namespace

extern "C" NuvErrorCode nuv_processor_context_create(NuvProcessorContext** out, const NuvProcessor* processor) {
  if (out == nullptr || processor == nullptr) return NUV_ERROR_NULL_POINTER;
  try {
    *out = new NuvProcessorContext{processor->core->control};
    return NUV_OK;
  } catch (...) {
    return NUV_ERROR_INTERNAL;
  }
}

extern "C" void nuv_processor_context_destroy(NuvProcessorContext* context) { delete context; }

extern "C" NuvErrorCode nuv_processor_context_get_audio_delay(const NuvProcessorContext* context, size_t* out) {
  if (context == nullptr || out == nullptr) return NUV_ERROR_NULL_POINTER;
  *out = context->control->audio_delay.load(kRelaxed);
  return NUV_OK;
}

extern "C" NuvErrorCode nuv_processor_context_get_parameter(const NuvProcessorContext* context, uint32_t parameter,
                                                            float* out) {
  if (context == nullptr || out == nullptr) return NUV_ERROR_NULL_POINTER;
  // Any identifier other than the enhancement level reads the bypass flag, reported as 1.0 or 0.0.
  if (parameter == NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL) {
    *out = context->control->enhancement_level.load(kRelaxed);
  } else {
    *out = context->control->bypass.load(kRelaxed) ? 1.0f : 0.0f;
  }
  return NUV_OK;
}

extern "C" NuvErrorCode nuv_processor_context_set_parameter(NuvProcessorContext* context, uint32_t parameter,
                                                            float value) {
  if (context == nullptr) return NUV_ERROR_NULL_POINTER;
  if (!in_unit_range(value)) return NUV_ERROR_PARAMETER_OUT_OF_RANGE;
  if (parameter == NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL) {
    context->control->enhancement_level.store(value, kRelaxed);
  } else {
    // Any value above zero turns bypass on, so setting 0.3 later reads back as 1.0, and only 0.0
    // turns it off.
    context->control->bypass.store(value > 0.0f, kRelaxed);
  }
  return NUV_OK;
}

extern "C" NuvErrorCode nuv_processor_context_reset(NuvProcessorContext* context) {
  if (context == nullptr) return NUV_ERROR_NULL_POINTER;
  // Only requests the reset; no state is cleared by this entry.
  context->control->reset_requested.store(true, kRelaxed);
  return NUV_OK;
}
