/*
 * Checks crc32 against published CRC-32 check values and against crc32_bytewise, the
 * byte-at-a-time reference, over many lengths and start offsets of one random buffer.
 */
#include "model_container/container/deserialization/crc32.h"

#include <gtest/gtest.h>

#include <random>
#include <string_view>
#include <vector>

namespace nuv {
namespace {

std::uint32_t crc_of(std::string_view text) {
  return crc32(reinterpret_cast<const std::byte*>(text.data()), text.size());
}

// Published check values of CRC-32 (IEEE 802.3 / zlib).
TEST(Crc32, KnownValues) {
  // An empty input gives 0.
  EXPECT_EQ(crc_of(""), 0u);
  EXPECT_EQ(crc_of("a"), 0xE8B7BE43u);
  EXPECT_EQ(crc_of("123456789"), 0xCBF43926u);
  EXPECT_EQ(crc_of("The quick brown fox jumps over the lazy dog"), 0x414FA339u);
}

TEST(Crc32, SlicedLoopMatchesTheBytewiseTableAtEveryLengthAndOffset) {
  std::mt19937 random(7);
  std::vector<std::byte> data(4096 + 16);
  for (auto& b : data) b = static_cast<std::byte>(random());
  for (std::size_t offset = 0; offset < 8; ++offset) {
    // The lengths sit on either side of multiples of 8, 16 and 64. Offsets 0 to 7 start the data
    // at every position within an 8-byte word, and the 16 spare bytes keep offset 7 plus 4096
    // inside the buffer.
    for (std::size_t length : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 64u, 65u, 1000u, 4096u}) {
      EXPECT_EQ(crc32(data.data() + offset, length), crc32_bytewise(data.data() + offset, length))
          << offset << " " << length;
    }
  }
}

}  // namespace
}  // namespace nuv
