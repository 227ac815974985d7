#include "python/float_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>

namespace nuv::python {

std::string shortest_float_text(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  // Scientific notation without a precision gives the fewest digits that read back as
  // the value ("3.4e+38"); they are then laid out in positional notation, with zeros
  // after them for large values ("34" and 37 zeros) rather than the exact binary value.
  std::array<char, 32> buffer{};
  const auto written =
      std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::scientific);
  const std::string text(buffer.data(), written.ptr);
  const std::size_t e = text.find('e');
  std::string sign, digits;
  for (std::size_t i = 0; i < e; ++i) {
    if (text[i] == '-') {
      sign = "-";
    } else if (text[i] != '.') {
      digits += text[i];
    }
  }
  const long exponent = std::strtol(text.c_str() + e + 1, nullptr, 10);  // of the first digit
  const long count = static_cast<long>(digits.size());
  if (exponent >= count - 1) return sign + digits + std::string(static_cast<std::size_t>(exponent - (count - 1)), '0');
  if (exponent >= 0) {
    const auto whole = static_cast<std::size_t>(exponent + 1);
    return sign + digits.substr(0, whole) + "." + digits.substr(whole);
  }
  return sign + "0." + std::string(static_cast<std::size_t>(-exponent - 1), '0') + digits;
}

}  // namespace nuv::python
