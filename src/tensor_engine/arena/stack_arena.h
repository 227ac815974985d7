#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>

#include "tensor_engine/arena/arena_use.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Scratch memory of one operation: at most 64 slots, given back last in, first
// out. A slot released while a slot above it is still live keeps its bytes until
// every slot above it is released, and is then popped together with them.
// Every slot's data is 64-byte aligned; a slot's size includes the alignment gap
// in front of it.
//
// Failures are fatal errors: a nested use (in-use flag set), a 65th slot, the
// capacity exceeded, a release of a slot that is not live. A failed call leaves
// the arena as it was.
//
// The arena must stay at one address while tensors refer to it (it lives inside
// an `Arenas` record on the heap); it is neither copied nor moved.
class StackArena {
 public:
  static constexpr std::size_t kMaxSlots = 64;

  // Manages [base, base + capacity); base must be 64-byte aligned.
  StackArena(std::byte* base, std::size_t capacity);
  StackArena(const StackArena&) = delete;
  StackArena& operator=(const StackArena&) = delete;

  // A contiguous Stack tensor with these extents (rank 1 to 4) in the next slot.
  // The contents are whatever the memory held before.
  [[nodiscard]] Tensor alloc(std::span<const std::size_t> extents);
  [[nodiscard]] Tensor alloc(std::initializer_list<std::size_t> extents);
  // A contiguous rank-2 [rows, cols] Stack tensor.
  [[nodiscard]] Tensor alloc_2d(std::size_t rows, std::size_t cols);

  // Gives slot `slot` back (called by the release of a Stack tensor).
  void free(std::size_t slot);
  // The same for a destructor: never throws. A refusal is kept and reported by
  // the next alloc or free of this arena as a fatal error.
  void free_deferring_fault(std::size_t slot) noexcept;

  // Takes the in-use flag for the caller's scope (fatal when it is already set).
  [[nodiscard]] ArenaUse begin_use();

  [[nodiscard]] std::byte* base() const noexcept { return base_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] bool in_use() const noexcept { return in_use_; }
  [[nodiscard]] std::size_t slot_count() const noexcept { return slot_count_; }
  [[nodiscard]] std::size_t used() const noexcept { return used_; }
  [[nodiscard]] std::uint64_t live_mask() const noexcept { return live_mask_; }
  [[nodiscard]] std::size_t high_water_mark() const noexcept { return high_water_mark_; }
  // Size of slot `slot`, its alignment gap included (0 when not in the stack).
  [[nodiscard]] std::size_t slot_size(std::size_t slot) const;
  // The refusal kept by free_deferring_fault, or nullptr.
  [[nodiscard]] const char* deferred_fault() const noexcept { return deferred_fault_; }

 private:
  // nullptr on success; otherwise the refusal's message, with nothing changed.
  const char* try_free(std::size_t slot) noexcept;
  void check_deferred_fault() const;

  std::byte* base_;
  std::size_t capacity_;
  bool in_use_ = false;
  std::array<std::size_t, kMaxSlots> slot_sizes_{};
  std::size_t slot_count_ = 0;
  std::size_t used_ = 0;
  std::uint64_t live_mask_ = 0;
  std::size_t high_water_mark_ = 0;
  const char* deferred_fault_ = nullptr;
};

}  // namespace nuv
