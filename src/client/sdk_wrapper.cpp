#include "client/sdk_wrapper.h"

#include "client/pending_entries.h"
#include "nuv.h"

namespace nuv::client {

void set_sdk_wrapper_id(uint32_t id) noexcept {
  if (nuv_set_sdk_wrapper_id != nullptr) nuv_set_sdk_wrapper_id(id);
}

}  // namespace nuv::client
