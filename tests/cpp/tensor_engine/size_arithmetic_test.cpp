/*
 * Checks the size helpers: align64 rounds up to a multiple of 64 and gives nullopt where that
 * would wrap, add_sizes and mul_sizes give nullopt on overflow, checked_add and f32_bytes fail
 * with "tensor size overflows", and gap_to_align64 measures to the next 64-byte boundary of the
 * actual address.
 */
#include "tensor_engine/size_arithmetic.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using nuv::testing::FailsWith;

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

TEST(SizeArithmetic, Align64RoundsUpAndRefusesToWrap) {
  struct Case {
    std::size_t value;
    std::optional<std::size_t> expected;
  };
  const Case cases[] = {
      {0, 0},
      {1, 64},
      {63, 64},
      {64, 64},
      {65, 128},
      {100, 128},
      {kMax - 63, kMax - 63},  // already a multiple of 64
      {kMax - 62, std::nullopt},
      {kMax, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(align64(c.value), c.expected) << c.value;
}

TEST(SizeArithmetic, SumsAndProductsReportOverflow) {
  EXPECT_EQ(add_sizes(kMax - 1, 1), kMax);
  EXPECT_EQ(add_sizes(kMax, 1), std::nullopt);
  EXPECT_EQ(mul_sizes(std::size_t{1} << 32, std::size_t{1} << 31), std::size_t{1} << 63);
  EXPECT_EQ(mul_sizes(std::size_t{1} << 32, std::size_t{1} << 32), std::nullopt);
  EXPECT_THAT([] { (void)checked_add(kMax, 1); }, FailsWith("tensor size overflows"));
  EXPECT_THAT([] { (void)f32_bytes(std::size_t{1} << 62); }, FailsWith("tensor size overflows"));
  // (2^62 − 1)·4 = 2^64 − 4, which is kMax − 3; one more element would wrap.
  EXPECT_EQ(f32_bytes((std::size_t{1} << 62) - 1), kMax - 3);
}

TEST(SizeArithmetic, GapToNextBoundaryUsesTheAbsoluteAddress) {
  // alignas(64) makes block itself a boundary, so block + 100 needs 28 bytes to reach 128, and
  // block + 129 needs 63 to reach 192.
  alignas(64) static std::byte block[256];
  EXPECT_EQ(gap_to_align64(block), 0u);
  EXPECT_EQ(gap_to_align64(block + 100), 28u);
  EXPECT_EQ(gap_to_align64(block + 128), 0u);
  EXPECT_EQ(gap_to_align64(block + 129), 63u);
}

}  // namespace
}  // namespace nuv
