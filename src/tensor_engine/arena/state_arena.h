#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>

#include "tensor_engine/arena/arena_use.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Recurrent state that lives as long as the runner's storage: allocated front to
// back, never released. Failures are fatal errors (nested use, capacity exceeded)
// and leave the arena as it was.
class StateArena {
 public:
  // Manages [base, base + capacity); base must be 64-byte aligned.
  StateArena(std::byte* base, std::size_t capacity);
  StateArena(const StateArena&) = delete;
  StateArena& operator=(const StateArena&) = delete;

  // A zero-filled, contiguous, 64-byte aligned Borrowed tensor with these extents
  // (rank 1 to 4). It borrows the state region and is valid as long as the arenas.
  [[nodiscard]] Tensor alloc(std::span<const std::size_t> extents);
  [[nodiscard]] Tensor alloc(std::initializer_list<std::size_t> extents);

  [[nodiscard]] ArenaUse begin_use();

  [[nodiscard]] std::byte* base() const noexcept { return base_; }
  [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
  [[nodiscard]] bool in_use() const noexcept { return in_use_; }
  [[nodiscard]] std::size_t used() const noexcept { return used_; }

 private:
  std::byte* base_;
  std::size_t capacity_;
  bool in_use_ = false;
  std::size_t used_ = 0;
};

}  // namespace nuv
