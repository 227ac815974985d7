/*
 * Parses a thread count as unsigned decimal, answering 0 for anything it refuses.
 */
#include "client/count_setting.h"

namespace nuv::client {

uint64_t parse_count_setting(std::optional<std::string_view> text) noexcept {
  if (!text) return 0;
  std::string_view digits = *text;
  if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  uint64_t value = 0;
  for (const char c : digits) {
    if (c < '0' || c > '9') return 0;
    const auto digit = static_cast<uint64_t>(c - '0');
    // Tests for overflow before multiplying: with value 1844674407370955161, a last digit 5 gives
    // 2^64 - 1 and a 6 returns 0.
    if (value > (UINT64_MAX - digit) / 10) return 0;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace nuv::client
