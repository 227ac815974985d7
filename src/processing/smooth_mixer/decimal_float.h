#pragma once

#include <optional>
#include <string_view>

namespace nuv::processing {

// Parses the whole of `text` as a finite decimal f32, independent of the C locale:
//   [+|-] (digits [. [digits]] | . digits) [(e|E) [+|-] digits]
// correctly rounded. No surrounding blanks, no hexadecimal, no "inf" or "nan"; a value
// beyond the f32 range is refused, one too small for it becomes a signed zero.
std::optional<float> parse_decimal_float(std::string_view text) noexcept;

}  // namespace nuv::processing
