/*
 * Checks StackArena. Each alloc takes the next slot, starting at the bytes used so far rounded up
 * to 64, and the gap counts toward that slot's size. At most 64 slots are tracked through a live
 * mask. Releasing a slot below the top only clears its bit, while releasing the top pops it
 * together with every released slot directly beneath it. A failed alloc leaves the slot count,
 * used bytes and mask unchanged. While an ArenaUse is held, alloc, free and begin_use all fail.
 */
#include "tensor_engine/arena/stack_arena.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using ::testing::ElementsAre;
using nuv::testing::FailsWith;

// Byte offset of the tensor's first element from the stack region's base.
std::size_t offset_in(const StackArena& stack, const Tensor& t) {
  return static_cast<std::size_t>(reinterpret_cast<const std::byte*>(t.data()) - stack.base());
}

// The slot index recorded in the tensor's StackAllocation storage.
std::uint8_t slot_of(const Tensor& t) { return std::get<StackAllocation>(t.storage()).slot; }

TEST(StackArena, AlignmentGapFollowsUsedBytes) {
  auto arenas = Arenas::create_or_fatal(0, 4096, 0);
  StackArena& stack = arenas->stack();
  // 25 floats × 4 bytes = 100 bytes.
  Tensor first = stack.alloc({25});  // 100 bytes, no gap
  EXPECT_EQ(stack.used(), 100u);
  Tensor second = stack.alloc({1});
  // 100 rounds up to 128, giving a gap of 28. The slot is 28 + 4 = 32 bytes, and used becomes 100
  // + 32 = 132.
  EXPECT_EQ(stack.slot_size(1), 32u);  // gap 28 + 4 bytes
  EXPECT_EQ(offset_in(stack, second), 128u);
  EXPECT_EQ(stack.used(), 132u);
  EXPECT_EQ(second.storage_kind(), TensorStorageKind::Stack);
  EXPECT_EQ(slot_of(second), 1u);
  EXPECT_EQ(second.len(), 1u);
}

TEST(StackArena, AllocationsAreContiguousTensorsOfTheirShape) {
  auto arenas = Arenas::create_or_fatal(0, 4096, 0);
  StackArena& stack = arenas->stack();
  Tensor a = stack.alloc({2, 3, 4});
  EXPECT_THAT(a.shape(), ElementsAre(2u, 3u, 4u));
  // Four strides are listed for this rank-3 tensor, the first equal to the whole length of 24.
  EXPECT_THAT(a.strides(), ElementsAre(24, 12, 4, 1));
  EXPECT_EQ(a.len(), 24u);
  Tensor b = stack.alloc_2d(3, 5);
  EXPECT_EQ(b.rank(), 2u);
  EXPECT_THAT(b.shape(), ElementsAre(3u, 5u));
  // b follows a's 96 bytes at offset 128.
  EXPECT_EQ(offset_in(stack, b) % 64, 0u);
  // A zero-length tensor still takes a slot, which makes three.
  Tensor empty = stack.alloc({0, 5});
  EXPECT_EQ(empty.len(), 0u);
  EXPECT_EQ(stack.slot_count(), 3u);
}

TEST(StackArena, ReleaseIsLastInFirstOutWithDeferredPop) {
  auto arenas = Arenas::create_or_fatal(0, 4096, 0);
  StackArena& stack = arenas->stack();
  Tensor s0 = stack.alloc({10});
  Tensor s1 = stack.alloc({20});
  // The slots hold 40, 80 and 120 bytes at offsets 0, 64 and 192, so used is 192 + 120 = 312.
  Tensor s2 = stack.alloc({30});
  const std::size_t used = stack.used();
  EXPECT_EQ(stack.high_water_mark(), used);

  s1.release();  // a live slot above: kept, nothing popped
  EXPECT_EQ(stack.slot_count(), 3u);
  EXPECT_EQ(stack.used(), used);
  // Bits 0 and 2 are live, and bit 1 is cleared.
  EXPECT_EQ(stack.live_mask(), 0b101u);

  // Popping slot 2 also pops the already released slot 1, and used drops back to slot 0's 40
  // bytes.
  s2.release();  // slots 2 and 1 go together
  EXPECT_EQ(stack.slot_count(), 1u);
  EXPECT_EQ(stack.used(), stack.slot_size(0));
  EXPECT_EQ(stack.used(), 40u);
  EXPECT_EQ(stack.slot_size(1), 0u);
  EXPECT_EQ(stack.slot_size(2), 0u);
  // The high-water mark keeps the peak of 312.
  EXPECT_EQ(stack.high_water_mark(), used);

  // The next slot reuses the popped bytes.
  Tensor again = stack.alloc({1});
  EXPECT_EQ(slot_of(again), 1u);
  // The 40 used bytes round up to 64.
  EXPECT_EQ(offset_in(stack, again), 64u);
}

TEST(StackArena, SixtyFifthSlotFails) {
  // After the first slot, each 4-byte slot takes 64 bytes (a 60-byte gap plus 4). That makes 63·64
  // + 4 = 4036 ≤ 4096, so the slot limit is reached before capacity runs out.
  auto arenas = Arenas::create_or_fatal(0, 64 * 64, 0);
  StackArena& stack = arenas->stack();
  std::vector<Tensor> slots;
  for (int i = 0; i < 64; ++i) slots.push_back(stack.alloc({1}));
  EXPECT_THAT([&] { (void)stack.alloc({1}); }, FailsWith("stack arena has no free slot (64 slots in use)"));
  EXPECT_EQ(stack.slot_count(), 64u);
  // A released slot below the top does not make room; popping the top does.
  slots[10].release();
  EXPECT_THAT([&] { (void)stack.alloc({1}); }, FailsWith("stack arena has no free slot (64 slots in use)"));
  slots[63].release();
  // Popping slot 63 frees one place, so the new tensor becomes slot 63 again.
  EXPECT_NO_THROW(slots[63] = stack.alloc({1}));
  while (!slots.empty()) slots.pop_back();  // releases in reverse order
  // Releasing in reverse order pops each slot in turn, emptying the arena.
  EXPECT_EQ(stack.slot_count(), 0u);
  EXPECT_EQ(stack.used(), 0u);
}

TEST(StackArena, FailedAllocationLeavesTheArenaAsItWas) {
  auto arenas = Arenas::create_or_fatal(0, 100, 0);
  StackArena& stack = arenas->stack();
  // 20 floats × 4 bytes = 80 bytes, leaving 20 of the 100.
  Tensor a = stack.alloc({20});  // 80 bytes
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 4;
  struct Case {
    std::vector<std::size_t> extents;
    const char* message;
  };
  const Case cases[] = {
      {{6}, "stack arena capacity exceeded"},     // gap 48 + 24 bytes > 100
      {{huge}, "stack arena capacity exceeded"},  // gap + 4·n wraps without the check
      {{huge + 1}, "tensor size overflows"},
      {{std::size_t{1} << 32, std::size_t{1} << 32}, "tensor size overflows"},
  };
  for (const Case& c : cases) {
    EXPECT_THAT([&] { (void)stack.alloc(c.extents); }, FailsWith(c.message)) << c.message;
    // in_use being false after each failure shows that a failed alloc also ends its use.
    EXPECT_EQ(stack.slot_count(), 1u);
    EXPECT_EQ(stack.used(), 80u);
    EXPECT_EQ(stack.live_mask(), 1u);
    EXPECT_FALSE(stack.in_use());
  }
}

TEST(StackArena, NestedUseAndForeignReleasesFail) {
  auto arenas = Arenas::create_or_fatal(0, 1024, 0);
  StackArena& stack = arenas->stack();
  Tensor a = stack.alloc({4});
  {
    // The arena stays busy until `running` leaves scope.
    const ArenaUse running = stack.begin_use();
    EXPECT_TRUE(stack.in_use());
    EXPECT_THAT([&] { (void)stack.alloc({1}); }, FailsWith("stack arena is already in use"));
    EXPECT_THAT([&] { stack.free(0); }, FailsWith("stack arena is already in use"));
    EXPECT_THAT([&] { (void)stack.begin_use(); }, FailsWith("stack arena is already in use"));
  }
  EXPECT_FALSE(stack.in_use());
  // Slot 1 was never taken, and 64 lies past the last slot index, 63.
  EXPECT_THAT([&] { stack.free(1); }, FailsWith("stack arena slot is not allocated"));
  EXPECT_THAT([&] { stack.free(64); }, FailsWith("stack arena slot is not allocated"));
  EXPECT_EQ(stack.live_mask(), 1u);
}

TEST(StackArena, SlotsStayInsideTheirBytes) {
  // Sentinels around the region: writing every element of every slot touches
  // nothing outside the stack region.
  alignas(64) std::byte memory[64 + 256 + 64];
  // A sentinel pattern: any byte outside the stack region that changes shows a stray write.
  for (auto& byte : memory) byte = std::byte{0xA5};
  // The arena is built directly on the middle 256 bytes, which are 64-aligned because the buffer
  // is alignas(64) and the offset is 64.
  StackArena stack(memory + 64, 256);
  std::vector<Tensor> slots;
  // 1, 7, 16 and 3 floats land at 0, 64, 128 and 192, so used is 192 + 12 = 204.
  for (const std::size_t n : {1u, 7u, 16u, 3u}) {
    slots.push_back(stack.alloc({n}));
    for (std::size_t i = 0; i < n; ++i) slots.back().data()[i] = 1.0f;
  }
  EXPECT_LE(stack.used(), 256u);
  for (std::size_t i = 0; i < 64; ++i) EXPECT_EQ(memory[i], std::byte{0xA5});
  for (std::size_t i = 64 + 256; i < sizeof memory; ++i) EXPECT_EQ(memory[i], std::byte{0xA5});
  while (!slots.empty()) slots.pop_back();
}

}  // namespace
}  // namespace nuv
