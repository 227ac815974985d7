/*
 * Checks StateArena. It hands out Borrowed tensors one after another, each zeroed and starting on
 * a 64-byte boundary. Releasing one gives none of its bytes back. A failed alloc, whether from
 * running out of capacity or from nested use, leaves used unchanged.
 */
#include "tensor_engine/arena/state_arena.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using ::testing::ElementsAre;
using nuv::testing::FailsWith;

TEST(StateArena, HandsOutZeroedAlignedBorrowedTensorsFrontToBack) {
  auto arenas = Arenas::create_or_fatal(256, 0, 0);
  StateArena& state = arenas->state();
  // 2 × 3 floats = 24 bytes at the base.
  Tensor first = state.alloc({2, 3});
  EXPECT_EQ(first.storage_kind(), TensorStorageKind::Borrowed);
  EXPECT_EQ(reinterpret_cast<std::byte*>(first.data()), state.base());
  EXPECT_THAT(first.shape(), ElementsAre(2u, 3u));
  EXPECT_EQ(state.used(), 24u);
  for (std::size_t i = 0; i < 6; ++i) first.data()[i] = 7.0f;

  Tensor second = state.alloc({1, 2, 4});
  // 24 rounds up to 64, and 8 floats then bring used to 64 + 32 = 96.
  EXPECT_EQ(reinterpret_cast<std::byte*>(second.data()) - state.base(), 64);
  EXPECT_EQ(state.used(), 96u);
  for (std::size_t i = 0; i < 8; ++i) EXPECT_EQ(second.data()[i], 0.0f);
  second.release();  // borrowed: the region stays taken
  EXPECT_EQ(state.used(), 96u);
  // The values written into first survive releasing second.
  EXPECT_EQ(first.data()[5], 7.0f);
}

TEST(StateArena, CapacityAndNestedUseFailWithoutChangingIt) {
  auto arenas = Arenas::create_or_fatal(100, 0, 0);
  StateArena& state = arenas->state();
  Tensor a = state.alloc({16});
  EXPECT_THAT([&] { (void)state.alloc({10}); }, FailsWith("state arena capacity exceeded"));  // 64 + 40 > 100
  EXPECT_THAT([&] { (void)state.alloc({std::numeric_limits<std::size_t>::max() / 4}); },
              FailsWith("state arena capacity exceeded"));
  {
    const ArenaUse running = state.begin_use();
    EXPECT_THAT([&] { (void)state.alloc({1}); }, FailsWith("state arena is already in use"));
  }
  // Only a's 16 floats = 64 bytes are taken.
  EXPECT_EQ(state.used(), 64u);
  // 64 + 9 × 4 = 100, which fits exactly.
  EXPECT_NO_THROW((void)state.alloc({9}));  // exactly 100
}

}  // namespace
}  // namespace nuv
