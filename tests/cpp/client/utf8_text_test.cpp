#include "client/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace nuv::client {
namespace {

constexpr char kFffd[] = "\xEF\xBF\xBD";

struct LossyCase {
  std::string bytes;
  std::string text;
};

TEST(Utf8Text, LossyReplacesEachMaximalInvalidSequenceOnce) {
  const std::string r = kFffd;
  const LossyCase cases[] = {
      {"", ""},
      {"plain/ascii", "plain/ascii"},
      {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA7", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xA7"},
      {"a\xFF"
       "b",
       "a" + r + "b"},
      {"\x80\x80", r + r},  // lone continuation bytes: one each
      {"\xC0\xAF", r + r},  // overlong lead is never valid
      {"\xE2\x82", r},      // cut short at the end: one
      {"\xE2\x82"
       "x",
       r + "x"},                            // cut short before a valid byte
      {"\xED\xA0\x80", r + r + r},          // a surrogate: its lead accepts no A0
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\xF0\x9F\x8E"
       "\xF0\x9F\x8E\xA7",
       r + "\xF0\x9F\x8E\xA7"},
      {std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.bytes));
    EXPECT_EQ(utf8_lossy(c.bytes), c.text);
    EXPECT_EQ(is_utf8(c.bytes), c.bytes == c.text);
  }
}

}  // namespace
}  // namespace nuv::client
