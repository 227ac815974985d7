/*
 * Forwards the process-wide wrapper identifier unchanged to the library entry.
 */
#include "client/sdk_wrapper.h"

#include "nuv.h"

namespace nuv::client {

void set_sdk_wrapper_id(uint32_t id) noexcept { nuv_set_sdk_wrapper_id(id); }

}  // namespace nuv::client
