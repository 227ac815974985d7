#include "tensor_engine/arena/heap_arena.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using nuv::testing::FailsWith;

std::size_t offset_in(const HeapArena& heap, const float* data) {
  return static_cast<std::size_t>(reinterpret_cast<const std::byte*>(data) - heap.base());
}

struct Expected {
  std::size_t index;
  std::size_t offset;
  std::size_t size;
  bool free;
};

// Walks the block list from the head and compares it with `blocks` in address order.
void expect_blocks(const HeapArena& heap, const std::vector<Expected>& blocks) {
  std::size_t index = heap.head();
  std::size_t previous = 0;
  for (std::size_t k = 0; k < blocks.size(); ++k) {
    const HeapBlockRecord& r = heap.record(index);
    EXPECT_EQ(index, blocks[k].index) << "block " << k;
    EXPECT_EQ(r.offset, blocks[k].offset) << "block " << k;
    EXPECT_EQ(r.size, blocks[k].size) << "block " << k;
    EXPECT_EQ(r.free, blocks[k].free) << "block " << k;
    EXPECT_EQ(r.has_previous, k > 0) << "block " << k;
    if (k > 0) {
      EXPECT_EQ(r.previous, previous) << "block " << k;
    }
    EXPECT_EQ(r.has_next, k + 1 < blocks.size()) << "block " << k;
    previous = index;
    index = r.next;
  }
}

TEST(HeapArena, StartsAsOneFreeBlockWithSpareRecordsInOrder) {
  auto arenas = Arenas::create_or_fatal(0, 0, 1024);
  const HeapArena& heap = arenas->heap();
  expect_blocks(heap, {{0, 0, 1024, true}});
  EXPECT_EQ(heap.spare_count(), 63u);
  EXPECT_EQ(heap.spare(62), 1u);  // top: handed out first
  EXPECT_EQ(heap.spare(0), 63u);
  EXPECT_EQ(heap.used(), 0u);
}

TEST(HeapArena, SplitsTheChosenBlockAndAlignsOnTheAddress) {
  auto arenas = Arenas::create_or_fatal(0, 0, 1024);
  HeapArena& heap = arenas->heap();
  const HeapAllocation a = heap.alloc(10);
  EXPECT_EQ(a.block, 0u);
  EXPECT_EQ(a.len, 10u);
  EXPECT_EQ(offset_in(heap, a.data), 0u);
  expect_blocks(heap, {{0, 0, 40, false}, {1, 40, 984, true}});

  const HeapAllocation b = heap.alloc(10);  // gap 24 in front of record 1
  EXPECT_EQ(b.block, 1u);
  EXPECT_EQ(offset_in(heap, b.data), 64u);
  expect_blocks(heap, {{0, 0, 40, false}, {1, 40, 64, false}, {2, 104, 920, true}});
  EXPECT_EQ(heap.used(), 104u);
  EXPECT_EQ(heap.high_water_mark(), 104u);
  heap.free(b.block);
  heap.free(a.block);
  expect_blocks(heap, {{0, 0, 1024, true}});
}

TEST(HeapArena, BestFitPrefersTheSmallestAndThenTheNearestToTheHead) {
  auto arenas = Arenas::create_or_fatal(0, 0, 64 * 8);
  HeapArena& heap = arenas->heap();
  // Eight blocks of 64 bytes; free 1, 3 and 5..6 to get holes of 64, 64 and 128.
  std::vector<HeapAllocation> blocks;
  for (int i = 0; i < 8; ++i) blocks.push_back(heap.alloc(16));
  heap.free(blocks[1].block);
  heap.free(blocks[3].block);
  heap.free(blocks[5].block);
  heap.free(blocks[6].block);

  const HeapAllocation fit = heap.alloc(8);  // fits all three holes: the first 64-byte one wins
  EXPECT_EQ(fit.block, blocks[1].block);
  EXPECT_EQ(offset_in(heap, fit.data), 64u);
  const HeapAllocation next = heap.alloc(16);  // exactly the hole at 192
  EXPECT_EQ(offset_in(heap, next.data), 192u);
  const HeapAllocation big = heap.alloc(32);  // only the 128-byte hole
  EXPECT_EQ(offset_in(heap, big.data), 320u);
}

TEST(HeapArena, ReleaseMergesWithTheNextThenIntoThePrevious) {
  auto arenas = Arenas::create_or_fatal(0, 0, 192);
  HeapArena& heap = arenas->heap();
  const HeapAllocation a = heap.alloc(16);  // record 0
  const HeapAllocation b = heap.alloc(16);  // record 1
  const HeapAllocation c = heap.alloc(16);  // record 2, takes the rest exactly
  EXPECT_EQ(c.block, 2u);
  heap.free(a.block);
  heap.free(c.block);
  expect_blocks(heap, {{0, 0, 64, true}, {1, 64, 64, false}, {2, 128, 64, true}});
  const std::size_t spares = heap.spare_count();

  heap.free(b.block);
  expect_blocks(heap, {{0, 0, 192, true}});
  ASSERT_EQ(heap.spare_count(), spares + 2);
  EXPECT_EQ(heap.spare(spares), 2u);      // C's record first
  EXPECT_EQ(heap.spare(spares + 1), 1u);  // then B's
  EXPECT_EQ(heap.used(), 0u);

  // Pops take the top: B's record is handed out before C's.
  const HeapAllocation again = heap.alloc(1);
  EXPECT_EQ(again.block, 0u);
  expect_blocks(heap, {{0, 0, 4, false}, {1, 4, 188, true}});
}

TEST(HeapArena, FragmentationMessageNamesRequestAndFreeBytes) {
  auto arenas = Arenas::create_or_fatal(0, 0, 4544);
  HeapArena& heap = arenas->heap();
  // Blocks of 2048 + 1472 + 1024 bytes; free the first and the last: 3072 bytes
  // free, used 1472, no single block holds 4000.
  const HeapAllocation first = heap.alloc(512);
  const HeapAllocation middle = heap.alloc(368);
  const HeapAllocation last = heap.alloc(256);
  heap.free(first.block);
  heap.free(last.block);
  EXPECT_EQ(heap.capacity() - heap.used(), 3072u);
  EXPECT_THAT([&] { (void)heap.alloc(1000); },
              FailsWith("Failed to allocate 4000 bytes: memory is too fragmented (3072 bytes free)"));
  heap.free(middle.block);

  // The numbers of the plain case: capacity 4600, 4000 used -> 600 free.
  auto small = Arenas::create_or_fatal(0, 0, 4600);
  const HeapAllocation held = small->heap().alloc(1000);
  EXPECT_THAT([&] { (void)small->heap().alloc(1000); },
              FailsWith("Failed to allocate 4000 bytes: memory is too fragmented (600 bytes free)"));
  small->heap().free(held.block);
}

TEST(HeapArena, SixtyFourBlocksAtMost) {
  auto arenas = Arenas::create_or_fatal(0, 0, 64 * 65);
  HeapArena& heap = arenas->heap();
  std::vector<Tensor> blocks;
  for (int i = 0; i < 63; ++i) blocks.push_back(heap.alloc_tensor({16}));
  // The 64th takes the last record only by splitting; the split needs a 65th.
  EXPECT_THAT([&] { (void)heap.alloc(16); }, FailsWith("heap arena has no spare block record (64 blocks in use)"));
  // A request that fills the last free block exactly needs no split.
  blocks.push_back(heap.alloc_tensor({32}));
  EXPECT_EQ(heap.used(), 64u * 65u);
}

TEST(HeapArena, FailuresLeaveTheArenaAsItWas) {
  auto arenas = Arenas::create_or_fatal(0, 0, 256);
  HeapArena& heap = arenas->heap();
  Tensor held = heap.alloc_tensor({4});
  const std::size_t huge = std::numeric_limits<std::size_t>::max() / 4;
  EXPECT_THAT([&] { (void)heap.alloc(huge); }, FailsWith("Failed to allocate " + std::to_string(huge * 4) +
                                                         " bytes: memory is too fragmented (240 bytes free)"));
  EXPECT_THAT([&] { (void)heap.alloc(huge + 1); }, FailsWith("tensor size overflows"));
  EXPECT_THAT([&] { heap.free(1); }, FailsWith("heap arena block is not allocated"));  // the free remainder
  EXPECT_THAT([&] { heap.free(5); }, FailsWith("heap arena block is not allocated"));  // a spare record
  EXPECT_THAT([&] { heap.free(64); }, FailsWith("heap arena block is not allocated"));
  {
    const ArenaUse running = heap.begin_use();
    EXPECT_THAT([&] { (void)heap.alloc(1); }, FailsWith("heap arena is already in use"));
  }
  expect_blocks(heap, {{0, 0, 16, false}, {1, 16, 240, true}});
  EXPECT_EQ(heap.used(), 16u);
  held.release();
  EXPECT_THAT([&] { heap.free(0); }, FailsWith("heap arena block is not allocated"));  // double release
}

}  // namespace
}  // namespace nuv
