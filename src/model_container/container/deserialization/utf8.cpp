/*
 * Checks UTF-8 one sequence at a time. Bytes below 0x80 take one step. A lead byte fixes the
 * sequence's width and the allowed range of its second byte, and every later byte must lie in
 * 0x80..0xBF. On failure it returns the start of the bad sequence and how many bytes were read
 * before the fault.
 */
#include "model_container/container/deserialization/utf8.h"

namespace nuv {

Utf8Validation validate_utf8(const std::byte* bytes, std::size_t length) noexcept {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes);
  std::size_t i = 0;
  while (i < length) {
    const unsigned char first = s[i];
    if (first < 0x80) {
      ++i;
      continue;
    }
    // Width of the sequence and the allowed range of its second byte, which
    // is where overlong forms, surrogates and values above U+10FFFF show.
    std::size_t width = 0;
    unsigned char second_min = 0x80;
    unsigned char second_max = 0xBF;
    // C0 and C1 would only start overlong two-byte forms, so valid two-byte sequences start at C2.
    if (first >= 0xC2 && first <= 0xDF) {
      width = 2;
    } else if (first >= 0xE0 && first <= 0xEF) {
      width = 3;
      // E0 followed by 0x9F would be overlong and is rejected with invalid_length 1.
      if (first == 0xE0) second_min = 0xA0;
      if (first == 0xED) second_max = 0x9F;
    } else if (first >= 0xF0 && first <= 0xF4) {
      width = 4;
      if (first == 0xF0) second_min = 0x90;
      if (first == 0xF4) second_max = 0x8F;
    } else {
      // A stray continuation byte or a lead byte above F4 is reported as a one-byte invalid
      // sequence.
      return {false, i, 1};
    }
    for (std::size_t k = 1; k < width; ++k) {
      // Running out of input mid-sequence reports length 0, because more bytes could have
      // completed it.
      if (i + k >= length) return {false, i, 0};
      const unsigned char c = s[i + k];
      const unsigned char lo = k == 1 ? second_min : 0x80;
      const unsigned char hi = k == 1 ? second_max : 0xBF;
      if (c < lo || c > hi) return {false, i, static_cast<std::uint8_t>(k)};
    }
    i += width;
  }
  return {true, length, 0};
}

}  // namespace nuv
