/*
 * Tests the Tensor type across its storage kinds (Owned from zeros, Borrowed from borrow,
 * borrow_strided and view, Stack and Heap from the arenas) and how each kind gives its memory
 * back. A tensor may be emptied by release, by the destructor, by a move or by assignment over it.
 * Arena-backed tests watch the arena's counters (used, slot_count, live_mask, deferred_fault) to
 * confirm that each buffer is returned exactly once. expect_empty states the one empty state that
 * every released or moved-from tensor must reach.
 */
#include "tensor_engine/tensor/tensor.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using ::testing::ElementsAre;
using nuv::testing::Fails;
using nuv::testing::FailsWith;

// The empty state is a Borrowed tensor with null data, zero length and rank 1 of shape [0], not
// rank 0.
void expect_empty(const Tensor& t) {
  EXPECT_EQ(t.storage_kind(), TensorStorageKind::Borrowed);
  EXPECT_EQ(t.data(), nullptr);
  EXPECT_EQ(t.len(), 0u);
  EXPECT_EQ(t.rank(), 1u);
  EXPECT_THAT(t.shape(), ElementsAre(0u));
}

TEST(Tensor, ZerosIsOwnedContiguousAndZero) {
  Tensor t = Tensor::zeros({2, 3});
  EXPECT_EQ(t.storage_kind(), TensorStorageKind::Owned);
  EXPECT_EQ(std::get<OwnedStorage>(t.storage()).capacity, 6u);
  EXPECT_EQ(t.len(), 6u);
  EXPECT_EQ(t.rank(), 2u);
  EXPECT_THAT(t.dims(), ElementsAre(1u, 1u, 2u, 3u));
  // The shape {2, 3} is padded on the left to dims {1, 1, 2, 3}, so both leading strides equal the
  // full element count 6.
  EXPECT_THAT(t.strides(), ElementsAre(6, 6, 3, 1));
  EXPECT_TRUE(t.is_contiguous());
  for (std::size_t i = 0; i < t.len(); ++i) EXPECT_EQ(t.data()[i], 0.0f);
  t.release();  // frees once; the destructor must not free again (ASan checks)
  expect_empty(t);
}

TEST(Tensor, ZerosWithoutElementsHasNoBuffer) {
  Tensor t = Tensor::zeros({0, 5});
  EXPECT_EQ(t.len(), 0u);
  EXPECT_EQ(t.data(), nullptr);
  EXPECT_EQ(std::get<OwnedStorage>(t.storage()).capacity, 0u);
  EXPECT_THAT(t.shape(), ElementsAre(0u, 5u));
  t.release();
  expect_empty(t);
}

TEST(Tensor, ZerosRefusesSizesWhoseBytesDoNotFit) {
  const std::size_t big = std::size_t{1} << 61;  // 4·n = 2^63 > PTRDIFF_MAX
  EXPECT_THAT([&] { (void)Tensor::zeros({big}); }, FailsWith("capacity overflow"));
  // The product 2^62 · 2 = 2^63 elements still fits in size_t, but 4 · 2^63 bytes does not, so
  // this is the same capacity refusal.
  EXPECT_THAT([&] { (void)Tensor::zeros({big * 2, 2}); }, FailsWith("capacity overflow"));
  // Here 2^32 · 2^32 = 2^64 already overflows the element count itself, which gives the other
  // message.
  EXPECT_THAT(
      [&] {
        (void)Tensor::zeros({std::size_t{1} << 32, std::size_t{1} << 32});
      },
      FailsWith("tensor size overflows"));
  // Five axes exceed the four dims a tensor holds, and an empty shape is refused as well.
  EXPECT_THAT([] { (void)Tensor::zeros({1, 1, 1, 1, 1}); }, Fails());
  EXPECT_THAT([] { (void)Tensor::zeros(std::span<const std::size_t>{}); }, Fails());
}

TEST(Tensor, BorrowedReleaseLeavesMemoryAlone) {
  std::vector<float> memory{1, 2, 3, 4, 5, 6};
  Tensor t = Tensor::borrow(memory.data(), memory.size(), {3, 2});
  EXPECT_EQ(t.storage_kind(), TensorStorageKind::Borrowed);
  t.data()[5] = 9;
  t.release();
  expect_empty(t);
  EXPECT_THAT(memory, ElementsAre(1, 2, 3, 4, 5, 9));
}

TEST(Tensor, BorrowChecksThatTheShapeFitsItsElements) {
  std::vector<float> memory(6);
  EXPECT_THAT([&] { (void)Tensor::borrow(memory.data(), 5, {2, 3}); }, Fails());
  EXPECT_THAT([&] { (void)Tensor::borrow(nullptr, 6, {2, 3}); }, Fails());
  // Geometry of a strided view: the last reachable element must lie below len.
  EXPECT_NO_THROW((void)Tensor::borrow_strided(memory.data(), 6, 2, {1, 1, 3, 2}, {0, 0, 1, 3}));
  // With stride 4 on the last axis, the last element sits at 2·1 + 1·4 = 6, which is not below len
  // 6; stride 3 above reaches 5.
  EXPECT_THAT([&] { (void)Tensor::borrow_strided(memory.data(), 6, 2, {1, 1, 3, 2}, {0, 0, 1, 4}); }, Fails());
  EXPECT_THAT(
      [&] {
        (void)Tensor::borrow_strided(memory.data(), 6, 2, {1, 1, 3, 2}, {0, 0, -1, 1});
      },
      FailsWith("tensor strides must not be negative"));
  // No element reached: any len will do.
  EXPECT_NO_THROW((void)Tensor::borrow_strided(memory.data(), 0, 2, {1, 1, 0, 2}, {0, 0, 100, 1}));
}

TEST(Tensor, MovedFromTensorIsEmptyAndReleasesNothing) {
  auto arenas = Arenas::create_or_fatal(0, 1024, 0);
  StackArena& stack = arenas->stack();
  Tensor a = stack.alloc({4});
  Tensor b = std::move(a);
  expect_empty(a);  // NOLINT(bugprone-use-after-move): the moved-from state is specified
  a.release();
  // Releasing the moved-from a does nothing, so b still holds the one slot.
  EXPECT_EQ(stack.slot_count(), 1u);
  EXPECT_EQ(b.storage_kind(), TensorStorageKind::Stack);

  // Assigning over a live tensor gives its storage back first.
  Tensor c = stack.alloc({4});
  // b holds slot 0 and c holds slot 1. After the assignment, c's slot 1 is freed first and c takes
  // over slot 0, which leaves mask 0b01.
  EXPECT_EQ(stack.live_mask(), 0b11u);
  c = std::move(b);
  EXPECT_EQ(stack.live_mask(), 0b01u);
  EXPECT_EQ(std::get<StackAllocation>(c.storage()).slot, 0u);
  c.release();
  EXPECT_EQ(stack.slot_count(), 0u);
  EXPECT_EQ(stack.used(), 0u);
}

TEST(Tensor, DestructorReturnsArenaStorage) {
  auto arenas = Arenas::create_or_fatal(0, 1024, 1024);
  {
    Tensor s = arenas->stack().alloc({3});
    Tensor h = arenas->heap().alloc_tensor({3});
    EXPECT_EQ(h.storage_kind(), TensorStorageKind::Heap);
  }
  EXPECT_EQ(arenas->stack().slot_count(), 0u);
  EXPECT_EQ(arenas->heap().used(), 0u);
}

TEST(Tensor, DestructorRefusedByItsArenaDoesNotThrowAndTheFaultSurfacesLater) {
  auto arenas = Arenas::create_or_fatal(0, 1024, 1024);
  StackArena& stack = arenas->stack();
  {
    Tensor t = stack.alloc({3});
    const ArenaUse nested = stack.begin_use();  // an operation of the arena is running
    // The temporary is destroyed while begin_use is active. Its destructor must not throw, so the
    // arena records the refusal as a deferred fault and raises it at the next alloc.
    EXPECT_THAT([&] { Tensor moved = std::move(t); }, ::testing::Not(Fails()));
  }
  EXPECT_STREQ(stack.deferred_fault(), "stack arena is already in use");
  EXPECT_THAT([&] { (void)stack.alloc({1}); },
              FailsWith("stack arena refused an earlier release: stack arena is already in use"));
}

TEST(Tensor, ExplicitReleaseReportsTheArenaRefusalAndStillEmptiesTheTensor) {
  auto arenas = Arenas::create_or_fatal(0, 0, 1024);
  HeapArena& heap = arenas->heap();
  Tensor t = heap.alloc_tensor({3});
  {
    const ArenaUse nested = heap.begin_use();
    // An explicit release raises the refusal at once instead of deferring it, so deferred_fault
    // stays null afterwards.
    EXPECT_THAT([&] { t.release(); }, FailsWith("heap arena is already in use"));
  }
  expect_empty(t);
  EXPECT_EQ(heap.deferred_fault(), nullptr);
}

TEST(Tensor, OptionalTensorDrop) {
  auto arenas = Arenas::create_or_fatal(0, 0, 1024);
  OptionalTensor absent;
  drop(absent);
  EXPECT_FALSE(absent.has_value());
  OptionalTensor present = arenas->heap().alloc_tensor({2, 2});
  // Four floats of 4 bytes each give 16 bytes used.
  EXPECT_EQ(arenas->heap().used(), 16u);
  drop(present);
  EXPECT_FALSE(present.has_value());
  EXPECT_EQ(arenas->heap().used(), 0u);
}

TEST(Tensor, AxisAccessorsCheckTheAxis) {
  Tensor t = Tensor::zeros({2, 3, 4});
  EXPECT_THAT(t.shape(), ElementsAre(2u, 3u, 4u));
  EXPECT_EQ(t.extent(0), 2u);
  // The stride of axis 0 is 3 · 4 = 12, and axis 3 is out of range for a rank-3 tensor.
  EXPECT_EQ(t.stride(0), 12);
  EXPECT_EQ(t.element_count(), 24u);
  EXPECT_THAT([&] { (void)t.extent(3); }, Fails());
  EXPECT_THAT([&] { (void)t.stride(3); }, Fails());
}

TEST(Tensor, ViewBorrowsTheSameGeometry) {
  Tensor t = Tensor::zeros({2, 3});
  Tensor v = t.view();
  EXPECT_EQ(v.storage_kind(), TensorStorageKind::Borrowed);
  EXPECT_EQ(v.data(), t.data());
  EXPECT_EQ(v.len(), t.len());
  EXPECT_EQ(v.dims(), t.dims());
  EXPECT_EQ(v.strides(), t.strides());
  v.release();
  // Releasing the Borrowed view leaves t's Owned buffer alive, so this write must still succeed.
  t.data()[5] = 1;  // still owned by t (ASan would flag a freed buffer)
}

}  // namespace
}  // namespace nuv
