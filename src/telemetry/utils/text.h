#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace nuv::telemetry {

// `text` without leading and trailing ASCII whitespace.
std::string_view trim(std::string_view text) noexcept;

// The parts of `text` between `separator`s (one empty part for an empty text).
std::vector<std::string_view> split(std::string_view text, char separator);

std::string ascii_lower(std::string_view text);

// `text` with every "%" and two hexadecimal digits replaced by that byte; other "%" stay.
// None when the decoded bytes are not UTF-8.
std::optional<std::string> percent_decode_utf8(std::string_view text);

}  // namespace nuv::telemetry
