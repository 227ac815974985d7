/*
 * Checks Arenas::create and create_or_fatal. The state, stack and heap regions are laid out in
 * that order inside one zero-filled block aligned to 64 bytes, and each region starts on a 64-byte
 * boundary. Sizes whose rounding or sum would overflow come back as an ArenaError rather than
 * wrapping. Tensors taken from the stack or the heap point back to the arena that holds them.
 */
#include "tensor_engine/arena/arenas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using nuv::testing::FailsWith;

// On a 64-bit size_t this is 2^64 - 1.
constexpr std::size_t kLargestSize = std::numeric_limits<std::size_t>::max();
// 2^63 - 1, the largest byte count a signed 64-bit value can hold.
constexpr std::size_t kSignedMax = static_cast<std::size_t>(std::numeric_limits<std::int64_t>::max());

TEST(Arenas, RegionsStartOnSixtyFourByteBoundaries) {
  // The state's 10 bytes round up to 64 and the stack's 100 round up to 128. The heap's 50 bytes
  // are not rounded, because nothing follows them: 64 + 128 + 50 = 242.
  auto arenas = Arenas::create_or_fatal(10, 100, 50);
  const std::byte* block = arenas->block().bytes();
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(block) % 64, 0u);
  EXPECT_EQ(arenas->block().byte_size(), 64u + 128u + 50u);
  EXPECT_EQ(arenas->block().alignment(), 64u);
  EXPECT_EQ(arenas->state().base(), block);
  // The stack starts after the state's rounded 64 bytes.
  EXPECT_EQ(arenas->stack().base() - block, 64);
  // The heap starts at 64 + 128 = 192.
  EXPECT_EQ(arenas->heap().base() - block, 192);
  EXPECT_EQ(arenas->state().capacity(), 10u);
  EXPECT_EQ(arenas->stack().capacity(), 100u);
  EXPECT_EQ(arenas->heap().capacity(), 50u);
  // Every byte of the block, gaps included, starts as zero.
  for (std::size_t i = 0; i < arenas->block().byte_size(); ++i) EXPECT_EQ(block[i], std::byte{0});
}

TEST(Arenas, EmptySizesStillMakeAOneByteBlock) {
  auto arenas = Arenas::create_or_fatal(0, 0, 0);
  EXPECT_EQ(arenas->block().byte_size(), 1u);
  EXPECT_EQ(arenas->stack().capacity(), 0u);
  EXPECT_EQ(arenas->heap().capacity(), 0u);
  // A heap of zero capacity still has record 0, sized 0.
  EXPECT_EQ(arenas->heap().record(0).size, 0u);
  EXPECT_EQ(arenas->state().capacity(), 0u);
  // Zero-element tensors still fit.
  Tensor t = arenas->stack().alloc({0});
  EXPECT_EQ(t.len(), 0u);
}

TEST(Arenas, SizesNearTwoToTheSixtyFourFailWithoutWrapping) {
  struct Case {
    std::size_t state;
    std::size_t stack;
    std::size_t heap;
    ArenaError error;
  };
  const Case cases[] = {
      {kLargestSize, 0, 0, ArenaError::InvalidAlign},            // align64 would wrap to 0
      {0, kLargestSize - 62, 0, ArenaError::InvalidAlign},       // the same for the stack
      {0, 0, kLargestSize, ArenaError::TooManyElements},         // fits u64 but not a signed byte count
      {64, 0, kLargestSize - 63, ArenaError::TooManyElements},   // the sum wraps to 0
      {kLargestSize - 63, 128, 0, ArenaError::TooManyElements},  // the sum of the rounded sizes wraps
      {0, 0, kSignedMax + 1, ArenaError::TooManyElements},
      {0, 0, kSignedMax, ArenaError::InvalidAlign},       // 2^63 - 1 rounds past the signed range
      {0, 0, kSignedMax - 62, ArenaError::InvalidAlign},  // 2^63 - 63 > 2^63 - 64
      {64, 64, kSignedMax - 127 - 62, ArenaError::InvalidAlign},
  };
  // ASSERT stops at the first case that wrongly succeeds and prints its three sizes, so std::get
  // below never runs on a successful result.
  for (const Case& c : cases) {
    auto created = Arenas::create(c.state, c.stack, c.heap);
    ASSERT_TRUE(std::holds_alternative<ArenaError>(created)) << c.state << " " << c.stack << " " << c.heap;
    EXPECT_EQ(std::get<ArenaError>(created), c.error) << c.state << " " << c.stack << " " << c.heap;
  }
  // create_or_fatal turns the error into a fatal message that names it.
  EXPECT_THAT([] { (void)Arenas::create_or_fatal(0, 0, kLargestSize); },
              FailsWith("Failed to create arenas: TooManyElements"));
  EXPECT_THAT([] { (void)Arenas::create_or_fatal(kLargestSize, 0, 0); },
              FailsWith("Failed to create arenas: InvalidAlign"));
}

TEST(Arenas, StackAndHeapTensorsReferToTheirArenaInsideTheRecord) {
  auto arenas = Arenas::create_or_fatal(0, 256, 256);
  Tensor s = arenas->stack().alloc({2});
  // The heap returns a HeapBlock and the stack a StackAllocation. The first heap block always uses
  // record 0.
  Tensor h = arenas->heap().alloc_tensor({2});
  EXPECT_EQ(std::get<StackAllocation>(s.storage()).arena, &arenas->stack());
  EXPECT_EQ(std::get<HeapBlock>(h.storage()).arena, &arenas->heap());
  EXPECT_EQ(std::get<HeapBlock>(h.storage()).block, 0u);
}

}  // namespace
}  // namespace nuv
