#pragma once

#include <cstddef>
#include <cstdint>

namespace nuv {

// Where a byte string stops being UTF-8: the length of its valid prefix and
// the length of the invalid sequence after it (0 when the bytes end inside a
// sequence that might have continued). Overlong forms, surrogates and values
// above U+10FFFF are invalid.
struct Utf8Validation {
  bool valid;
  std::size_t valid_up_to;
  std::uint8_t invalid_length;
};

Utf8Validation validate_utf8(const std::byte* bytes, std::size_t length) noexcept;

}  // namespace nuv
