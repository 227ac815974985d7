#include "processing/smooth_mixer/decimal_float.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <system_error>

namespace nuv::processing {

namespace {

bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

// The grammar, and the decimal exponent of the leading non-zero digit (used only to tell
// underflow from overflow when the conversion reports the value out of range).
struct Scan {
  bool valid = false;
  bool negative = false;
  std::int64_t magnitude = 0;
};

Scan scan(std::string_view s) noexcept {
  Scan out;
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) out.negative = s[i++] == '-';
  const std::size_t integer_begin = i;
  while (i < s.size() && is_digit(s[i])) ++i;
  const std::size_t integer_end = i;
  std::size_t fraction_begin = i, fraction_end = i;
  if (i < s.size() && s[i] == '.') {
    fraction_begin = ++i;
    while (i < s.size() && is_digit(s[i])) ++i;
    fraction_end = i;
  }
  if (integer_end == integer_begin && fraction_end == fraction_begin) return out;  // no digits
  std::int64_t exponent = 0;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    bool exponent_negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) exponent_negative = s[i++] == '-';
    const std::size_t exponent_begin = i;
    for (; i < s.size() && is_digit(s[i]); ++i) {
      if (exponent < 1'000'000'000) exponent = exponent * 10 + (s[i] - '0');  // saturates
    }
    if (i == exponent_begin) return out;
    if (exponent_negative) exponent = -exponent;
  }
  if (i != s.size()) return out;
  out.valid = true;
  out.magnitude = exponent;  // all digits zero: the value is zero and never out of range
  for (std::size_t k = integer_begin; k < integer_end; ++k) {
    if (s[k] != '0') {
      out.magnitude = exponent + static_cast<std::int64_t>(integer_end - k) - 1;
      return out;
    }
  }
  for (std::size_t k = fraction_begin; k < fraction_end; ++k) {
    if (s[k] != '0') {
      out.magnitude = exponent - static_cast<std::int64_t>(k - fraction_begin) - 1;
      return out;
    }
  }
  return out;
}

}  // namespace

std::optional<float> parse_decimal_float(std::string_view text) noexcept {
  const Scan s = scan(text);
  if (!s.valid) return std::nullopt;
  // std::from_chars takes no leading '+' and never consults the locale.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  float value = 0.0f;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, std::chars_format::general);
  if (error == std::errc::result_out_of_range) {
    if (s.magnitude >= 0) return std::nullopt;  // beyond the f32 range
    return s.negative ? -0.0f : 0.0f;
  }
  if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) return std::nullopt;
  return value;
}

}  // namespace nuv::processing
