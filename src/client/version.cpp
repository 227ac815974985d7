/*
 * Exposes the library's version text and accepted container version in the client namespace.
 */
#include "client/version.h"

#include "nuv.h"

namespace nuv::client {

std::string_view sdk_version() noexcept {
  const char* text = nuv_get_sdk_version();
  // A null pointer becomes an empty view.
  return text == nullptr ? std::string_view() : std::string_view(text);
}

uint32_t compatible_model_version() noexcept { return nuv_get_compatible_model_version(); }

}  // namespace nuv::client
