/*
 * Converts bytes to UTF-8 by repeatedly validating the rest. Each pass keeps the valid prefix and
 * replaces the invalid run that follows with one U+FFFD.
 */
#include "client/utf8_text.h"

#include <cstddef>

#include "model_container/container/deserialization/utf8.h"

namespace nuv::client {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

Utf8Validation validate(std::string_view bytes) noexcept {
  return validate_utf8(reinterpret_cast<const std::byte*>(bytes.data()), bytes.size());
}

}  // namespace

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (true) {
    const Utf8Validation v = validate(bytes);
    text.append(bytes.substr(0, v.valid_up_to));
    if (v.valid) return text;
    text.append(kReplacement);
    // A zero invalid length marks a sequence cut short at the end; skipping nothing would loop
    // forever, so that one replacement ends the text.
    if (v.invalid_length == 0) return text;  // cut short at the end
    bytes.remove_prefix(v.valid_up_to + v.invalid_length);
  }
}

bool is_utf8(std::string_view bytes) noexcept { return validate(bytes).valid; }

}  // namespace nuv::client
