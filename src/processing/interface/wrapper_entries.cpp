#include "nuv.h"
#include "telemetry/session/wrapper_kind.h"

// Stores the wrapper identifier for telemetry; identifiers at or beyond the known count are
// ignored.
extern "C" void nuv_set_sdk_wrapper_id(uint32_t id) {
  if (id < nuv::telemetry::kSdkWrapperKindCount) nuv::telemetry::telemetry_set_wrapper_kind(id);
}
