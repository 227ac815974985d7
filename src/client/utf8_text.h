#pragma once

#include <string>
#include <string_view>

namespace nuv::client {

// `bytes` as UTF-8 text, each maximal invalid sequence replaced by one U+FFFD
// (a sequence cut short by the end of the bytes included).
std::string utf8_lossy(std::string_view bytes);

bool is_utf8(std::string_view bytes) noexcept;

}  // namespace nuv::client
