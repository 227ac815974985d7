/*
 * Tests AlignedBuffer::allocate_zeroed, which returns either a buffer or an ArenaError. The cases
 * cover zeroing, 64-byte alignment, size accessors, the state of a moved-from buffer, and which
 * error each oversized or empty request produces.
 */
#include "tensor_engine/arena/aligned_buffer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <utility>

namespace nuv {
namespace {

constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();

// Requests 64-byte alignment, expects a failure, and returns its kind; on an unexpected success
// the EXPECT reports the count.
ArenaError error_of(std::size_t count, std::size_t element_size) {
  auto result = AlignedBuffer::allocate_zeroed(count, element_size, 64);
  EXPECT_TRUE(std::holds_alternative<ArenaError>(result)) << count;
  return std::holds_alternative<ArenaError>(result) ? std::get<ArenaError>(result) : ArenaError::ZeroAlloc;
}

TEST(AlignedBuffer, ZeroedAndAligned) {
  auto result = AlignedBuffer::allocate_zeroed(5, 4, 64);
  ASSERT_TRUE(std::holds_alternative<AlignedBuffer>(result));
  AlignedBuffer buffer = std::get<AlignedBuffer>(std::move(result));
  // The byte size is count × element size: 5 × 4 = 20.
  EXPECT_EQ(buffer.byte_size(), 20u);
  EXPECT_EQ(buffer.count(), 5u);
  EXPECT_EQ(buffer.alignment(), 64u);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.bytes()) % 64, 0u);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(buffer.floats()[i], 0.0f);

  AlignedBuffer moved = std::move(buffer);
  // A moved-from buffer no longer holds memory.
  EXPECT_EQ(buffer.bytes(), nullptr);  // NOLINT(bugprone-use-after-move)
  EXPECT_EQ(moved.count(), 5u);
}

TEST(AlignedBuffer, ErrorKindsOfTheFloatInputBuffer) {
  // limit × 4 = 2^63 − 4, which fits a signed size, while limit + 1 gives 2^63 bytes, which does
  // not.
  const std::size_t limit = (std::size_t{1} << 61) - 1;  // largest count whose byte size is signed
  EXPECT_EQ(error_of(limit + 1, 4), ArenaError::TooManyElements);
  EXPECT_EQ(error_of(kMax, 4), ArenaError::TooManyElements);
  // (2^61 − 15) × 4 = 2^63 − 60, which fits a signed size but lies above 2^63 − 64, so the error
  // reported is alignment, not count.
  EXPECT_EQ(error_of((std::size_t{1} << 61) - 15, 4), ArenaError::InvalidAlign);  // byte size above 2^63 - 64
  EXPECT_EQ(error_of(limit, 4), ArenaError::InvalidAlign);
  EXPECT_EQ(error_of(0, 4), ArenaError::ZeroAlloc);
  EXPECT_STREQ(arena_error_name(ArenaError::OutOfMemory), "OutOfMemory");
}

}  // namespace
}  // namespace nuv
