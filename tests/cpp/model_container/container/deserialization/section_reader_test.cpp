/*
 * Tests the primitive decoders of SectionReader on hand-built bytes: varints, bools, option tags,
 * variant indices, f32, durations, strings and fixed byte runs. Each check compares exact values,
 * consumed counts and DecodeError values. In the varint form tested here, a byte up to 250 is the
 * value itself, and 251, 252 and 253 are followed by 2, 4 and 8 little-endian bytes. A lead byte
 * of 254 is refused as 128-bit, and 255 is reserved.
 */
#include "model_container/container/deserialization/section_reader.h"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace nuv {
namespace {

std::vector<std::byte> bytes(std::initializer_list<int> values) {
  std::vector<std::byte> out;
  for (int v : values) out.push_back(static_cast<std::byte>(v));
  return out;
}

using W = DecodeError::IntegerWidth;

TEST(SectionReader, VarintFormsAndTheBytesTheyTake) {
  const struct {
    std::vector<std::byte> input;
    std::uint64_t value;
    std::size_t consumed;
  } cases[] = {
      {bytes({0}), 0, 1},
      {bytes({250}), 250, 1},
      {bytes({251, 0x34, 0x12}), 0x1234, 3},
      {bytes({251, 7, 0}), 7, 3},  // longer than needed is fine
      {bytes({252, 0x78, 0x56, 0x34, 0x12}), 0x12345678, 5},
      {bytes({253, 1, 2, 3, 4, 5, 6, 7, 8}), 0x0807060504030201ull, 9},
      {bytes({253, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}), std::numeric_limits<std::uint64_t>::max(), 9},
  };
  // For example, {251, 0x34, 0x12} decodes to 0x1234 and consumes all 3 bytes. {251, 7, 0} shows
  // that a wider form than the value needs is accepted.
  for (const auto& c : cases) {
    SectionReader reader(c.input.data(), c.input.size());
    const auto value = reader.read_varint_u64();
    ASSERT_TRUE(value.has_value());
    EXPECT_EQ(*value, c.value);
    EXPECT_EQ(reader.consumed(), c.consumed);
  }
}

TEST(SectionReader, VarintFailures) {
  const struct {
    std::vector<std::byte> input;
    int width;
    DecodeError expected;
  } cases[] = {
      {{}, 64, {DecodeError::EndOfData{1}}},
      {bytes({251, 1}), 64, {DecodeError::EndOfData{1}}},
      {bytes({252}), 32, {DecodeError::EndOfData{4}}},
      {bytes({253, 0, 0}), 64, {DecodeError::EndOfData{6}}},
      {bytes({253, 0, 0, 0, 0, 0, 0, 0, 0}), 32, {DecodeError::InvalidInteger{W::Bits64}}},
      {bytes({254}), 64, {DecodeError::InvalidInteger{W::Bits128}}},
      {bytes({254}), 32, {DecodeError::InvalidInteger{W::Bits128}}},
      {bytes({255, 0, 0, 0, 0}), 64, {DecodeError::InvalidInteger{W::Reserved}}},
  };
  // EndOfData carries the number of missing bytes. {253, 0, 0} has 2 of the 8 payload bytes, so 6
  // are missing. A 32-bit read of the 8-byte form fails as Bits64 even when the value is 0, so the
  // form is rejected, not the value.
  for (const auto& c : cases) {
    SectionReader reader(c.input.data(), c.input.size());
    const DecodeError error = c.width == 32 ? reader.read_varint_u32().error() : reader.read_varint_u64().error();
    EXPECT_EQ(error, c.expected) << describe(error);
  }
}

// The trace shows that each failed read still consumes its byte. The third bool read fails on 2,
// and the next tag read sees 0. The variant read fails on 5 with the range 0 to 4, and the next
// one returns 4, leaving nothing.
TEST(SectionReader, FlagsTagsAndVariantIndices) {
  const auto input = bytes({0, 1, 2, 0, 1, 2, 5, 4});
  SectionReader reader(input.data(), input.size());
  EXPECT_EQ(*reader.read_bool(), false);
  EXPECT_EQ(*reader.read_bool(), true);
  EXPECT_EQ(reader.read_bool().error(), (DecodeError{DecodeError::InvalidBool{2}}));
  EXPECT_EQ(*reader.read_optional_tag("Option<X>"), false);
  EXPECT_EQ(*reader.read_optional_tag("Option<X>"), true);
  EXPECT_EQ(reader.read_optional_tag("Option<X>").error(),
            (DecodeError{DecodeError::UnexpectedVariant{"Option<X>", 0, 1, 2}}));
  EXPECT_EQ(reader.read_variant_index(5, "Kind").error(),
            (DecodeError{DecodeError::UnexpectedVariant{"Kind", 0, 4, 5}}));
  EXPECT_EQ(*reader.read_variant_index(5, "Kind"), 4u);
  EXPECT_EQ(reader.remaining(), 0u);
}

TEST(SectionReader, F32IsLittleEndianBinary32) {
  // 0x3fc00000 is 1.5. Only 3 bytes follow, so the second read is short by 1.
  const auto input = bytes({0x00, 0x00, 0xc0, 0x3f, 0x00, 0x00, 0x80});  // 1.5, then 3 bytes
  SectionReader reader(input.data(), input.size());
  EXPECT_EQ(*reader.read_f32(), 1.5f);
  EXPECT_EQ(reader.read_f32().error(), (DecodeError{DecodeError::EndOfData{1}}));
}

TEST(SectionReader, DurationNanosecondsCarryIntoSeconds) {
  // 0x59682f00 is 1,500,000,000 ns. It carries one whole second into the 1 s read before it,
  // giving 2 s and 500,000,000 ns.
  const auto input = bytes({1, 252, 0x00, 0x2f, 0x68, 0x59});  // 1 s + 1 500 000 000 ns
  SectionReader reader(input.data(), input.size());
  const auto duration = reader.read_duration();
  ASSERT_TRUE(duration.has_value());
  EXPECT_EQ(*duration, (Duration{2, 500'000'000}));
  EXPECT_DOUBLE_EQ(duration->as_seconds(), 2.5);

  // The maximum seconds plus exactly 1,000,000,000 ns would carry past 64 bits. The error reports
  // both raw values as read.
  const auto overflow = bytes({253, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 252, 0x00, 0xca, 0x9a, 0x3b});
  SectionReader overflowing(overflow.data(), overflow.size());
  EXPECT_EQ(overflowing.read_duration().error(),
            (DecodeError{DecodeError::InvalidDuration{std::numeric_limits<std::uint64_t>::max(), 1'000'000'000}}));
}

TEST(SectionReader, StringLengthIsCheckedBeforeAnythingIsRead) {
  // A length of 2^64 - 1 must fail as missing bytes, not as an allocation.
  const auto input = bytes({253, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 'a'});
  // The 9-byte length prefix leaves 1 byte, so 2^64 - 2 bytes are reported missing.
  SectionReader reader(input.data(), input.size());
  EXPECT_EQ(reader.read_string().error(),
            (DecodeError{DecodeError::EndOfData{std::numeric_limits<std::uint64_t>::max() - 1}}));

  const auto text = bytes({3, 'a', 'b', 'c', 2, 0xc3, 0x28});
  // {0xc3, 0x28} is a two-byte lead whose next byte is not a continuation, so the valid prefix is
  // 0 and the bad sequence is 1 byte long.
  SectionReader strings(text.data(), text.size());
  EXPECT_EQ(*strings.read_string(), "abc");
  EXPECT_EQ(strings.read_string().error(), (DecodeError{DecodeError::InvalidUtf8{0, 1}}));
}

TEST(SectionReader, FixedByteArrayFailsAsAWhole) {
  const auto input = bytes({1, 2, 3});
  SectionReader reader(input.data(), input.size());
  // A short run fails with the count of missing bytes (5 requested, 3 present).
  EXPECT_EQ(reader.read_bytes(5).error(), (DecodeError{DecodeError::EndOfData{2}}));
  SectionReader again(input.data(), input.size());
  // A fresh reader is used, and the successful read returns a pointer into the input itself, not a
  // copy.
  EXPECT_EQ(*again.read_bytes(3), input.data());
  EXPECT_EQ(again.remaining(), 0u);
}

}  // namespace
}  // namespace nuv
