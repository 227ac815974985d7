/*
 * Maps each processing-core error to its public status code.
 */
#include "processing/interface/processing_error.h"

namespace nuv {

NuvErrorCode status_for(ProcessingError error) noexcept {
  switch (error) {
    case ProcessingError::ParameterOutOfRange:
      return NUV_ERROR_PARAMETER_OUT_OF_RANGE;
    case ProcessingError::NotInitialized:
      return NUV_ERROR_NOT_INITIALIZED;
    case ProcessingError::AudioConfigUnsupported:
      return NUV_ERROR_AUDIO_CONFIG_UNSUPPORTED;
    case ProcessingError::AudioConfigMismatch:
      return NUV_ERROR_AUDIO_CONFIG_MISMATCH;
    case ProcessingError::Internal:
      return NUV_ERROR_INTERNAL;
    case ProcessingError::ModelTypeUnsupported:
      return NUV_ERROR_MODEL_TYPE_UNSUPPORTED;
  }
  // Reached only for a value outside the enumerators, such as one cast from an integer; it is
  // reported as internal.
  return NUV_ERROR_INTERNAL;
}

}  // namespace nuv
