/*
 * ASCII text helpers for parsing exporter settings: trimming, splitting on one character,
 * lower-casing, and percent decoding that is checked as UTF-8. The views returned by trim and
 * split point into the caller's text, so they are valid only while that text lives.
 */
#include "telemetry/utils/text.h"

#include <cstddef>

#include "model_container/container/deserialization/utf8.h"

namespace nuv::telemetry {
namespace {

// A fixed set of ASCII whitespace characters, with no dependence on the locale.
bool is_space(char c) noexcept { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

int hex_digit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::string_view trim(std::string_view text) noexcept {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text;
}

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = text.find(separator);
    parts.push_back(text.substr(0, at));
    // Every separator yields a part, even an empty one: "a,,b" gives "a", "", "b", and "a," gives
    // "a", "".
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::optional<std::string> percent_decode_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Decoding needs two hex digits after the "%". "%4" at the end or "%zz" is copied unchanged,
    // while "a%20b" becomes "a b".
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  // Validity is checked on the decoded bytes, so "%FF" returns none.
  if (!validate_utf8(reinterpret_cast<const std::byte*>(out.data()), out.size()).valid) return std::nullopt;
  return out;
}

}  // namespace nuv::telemetry
