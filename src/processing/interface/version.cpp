/*
 * Reports the fixed library version text and the model container version it accepts.
 */
#include "nuv.h"

namespace {
constexpr char kSdkVersion[] = "0.23.0";
constexpr uint32_t kCompatibleModelVersion = 7;
}  // namespace

extern "C" const char* nuv_get_sdk_version(void) { return kSdkVersion; }

extern "C" uint32_t nuv_get_compatible_model_version(void) { return kCompatibleModelVersion; }
