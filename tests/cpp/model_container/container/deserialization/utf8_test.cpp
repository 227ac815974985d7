/*
 * Checks validate_utf8 against a table that gives three things for each input. The first is
 * whether the input is valid, and the second is the length of its valid prefix. The third is
 * invalid_length: the length of the bad sequence found, or 0 when the input stops inside a
 * sequence that more bytes could still complete.
 */
#include "model_container/container/deserialization/utf8.h"

#include <gtest/gtest.h>

#include <string_view>

namespace nuv {
namespace {

TEST(Utf8, ValidPrefixAndInvalidSequenceLength) {
  const struct {
    std::string_view text;
    bool valid;
    std::size_t valid_up_to;
    std::uint8_t invalid_length;
  } cases[] = {
      {"", true, 0, 0},
      {"plain ascii", true, 11, 0},
      {"d\xc3\xa9noise \xe2\x9c\x93 \xf0\x9f\x8e\xa7", true, 17, 0},
      {"\xf4\x8f\xbf\xbf", true, 4, 0},   // U+10FFFF
      {"ab\xff", false, 2, 1},            // never a lead byte
      {"\x80", false, 0, 1},              // stray continuation
      {"\xc0\x80", false, 0, 1},          // overlong NUL
      {"\xc1\xbf", false, 0, 1},          // overlong
      {"\xe0\x80\x80", false, 0, 1},      // overlong three-byte
      {"x\xed\xa0\x80", false, 1, 1},     // surrogate
      {"\xf4\x90\x80\x80", false, 0, 1},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false, 0, 1},
      {"\xe2\x82"
       "A",
       false, 0, 2},  // third byte not a continuation
      {"\xf0\x9f\x8e"
       "A",
       false, 0, 3},
      {"ab\xe2\x82", false, 2, 0},  // ends inside a sequence
      {"\xf0", false, 0, 0},
  };
  // For example, the third entry is 17 bytes: d, a 2-byte é, "noise ", a 3-byte mark, a space and
  // a 4-byte symbol. "\xe2\x82A" has a valid lead and one continuation before A, so its bad
  // sequence is 2 bytes. "ab\xe2\x82" ends inside a sequence, giving a prefix of 2 and a length of
  // 0.
  for (const auto& c : cases) {
    const auto result = validate_utf8(reinterpret_cast<const std::byte*>(c.text.data()), c.text.size());
    EXPECT_EQ(result.valid, c.valid) << c.text;
    EXPECT_EQ(result.valid_up_to, c.valid_up_to) << c.text;
    EXPECT_EQ(result.invalid_length, c.invalid_length) << c.text;
  }
}

}  // namespace
}  // namespace nuv
