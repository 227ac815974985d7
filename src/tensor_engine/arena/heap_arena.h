#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "tensor_engine/arena/allocation.h"
#include "tensor_engine/arena/arena_use.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// One block of the heap region, allocated or free.
struct HeapBlockRecord {
  std::size_t size = 0;    // bytes, the alignment gap in front of the data included
  std::size_t offset = 0;  // bytes from the region's base
  bool has_next = false;
  std::uint8_t next = 0;
  bool has_previous = false;
  std::uint8_t previous = 0;
  bool free = false;
};

// Layer outputs and other tensors that outlive the operation that made them.
// Best fit over at most 64 blocks that cover the region without gaps, kept as a
// doubly linked list of records in address order; a freed block merges with its
// free neighbours. Records that describe no block wait on the spare-record stack.
//
// Failures are fatal errors: a nested use, no free block large enough
// ("Failed to allocate {request} bytes: memory is too fragmented ({capacity - used} bytes free)"),
// no spare record for a split, a release of a block that is not allocated. A
// failed call leaves the arena as it was.
//
// Not copied or moved while tensors refer to it (it lives inside an `Arenas`).
class HeapArena {
 public:
  static constexpr std::size_t kMaxBlocks = 64;

  // Manages [base, base + capacity); base must be 64-byte aligned.
  HeapArena(std::byte* base, std::size_t capacity);
  HeapArena(const HeapArena&) = delete;
  HeapArena& operator=(const HeapArena&) = delete;

  // 64-byte aligned storage of n f32 elements; the caller must give the block back.
  [[nodiscard]] HeapAllocation alloc(std::size_t n);
  // A contiguous Heap tensor with these extents (rank 1 to 4); contents undefined.
  [[nodiscard]] Tensor alloc_tensor(std::span<const std::size_t> extents);
  [[nodiscard]] Tensor alloc_tensor(std::initializer_list<std::size_t> extents);

  // Gives block `block` back (called by the release of a Heap tensor).
  void free(std::size_t block);
  // The same for a destructor: never throws; a refusal is kept and reported by the
  // next alloc or free of this arena as a fatal error.
  void free_deferring_fault(std::size_t block) noexcept;

  // Takes the in-use flag for the caller's scope (fatal when it is already set).
  [[nodiscard]] ArenaUse begin_use();

  [[nodiscard]] std::byte* base() const noexcept { return base_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] bool in_use() const noexcept { return in_use_; }
  [[nodiscard]] const HeapBlockRecord& record(std::size_t index) const;
  [[nodiscard]] std::size_t used() const noexcept { return used_; }
  [[nodiscard]] std::size_t high_water_mark() const noexcept { return high_water_mark_; }
  // Entry `position` of the spare-record stack; the top is position spare_count() - 1.
  [[nodiscard]] std::uint8_t spare(std::size_t position) const;
  [[nodiscard]] std::size_t spare_count() const noexcept { return spare_count_; }
  [[nodiscard]] std::uint8_t head() const noexcept { return head_; }
  [[nodiscard]] const char* deferred_fault() const noexcept { return deferred_fault_; }

 private:
  const char* try_free(std::size_t block) noexcept;
  void check_deferred_fault() const;
  void push_spare(std::uint8_t index) noexcept;

  std::byte* base_;
  std::size_t capacity_;
  bool in_use_ = false;
  std::array<HeapBlockRecord, kMaxBlocks> records_{};
  std::size_t used_ = 0;
  std::size_t high_water_mark_ = 0;
  std::array<std::uint8_t, kMaxBlocks> spare_{};
  std::size_t spare_count_ = 0;
  std::uint8_t head_ = 0;
  // Bit i is set while record i describes an allocated block: a record on the
  // spare stack is never mistaken for one.
  std::uint64_t allocated_mask_ = 0;
  const char* deferred_fault_ = nullptr;
};

}  // namespace nuv
