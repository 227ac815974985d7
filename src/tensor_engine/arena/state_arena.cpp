/*
 * Implements the state arena as a bump allocator that never gives memory back. Each alloc places
 * its data at the next 64-byte boundary, zero-fills it and advances `used_`. It returns a borrowed
 * tensor, so releasing that tensor returns nothing to the arena.
 */
#include "tensor_engine/arena/state_arena.h"

#include <cstring>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

namespace {
constexpr const char* kBusy = "state arena is already in use";
constexpr const char* kExhausted = "state arena capacity exceeded";
}  // namespace

StateArena::StateArena(std::byte* base, std::size_t capacity) : base_(base), capacity_(capacity) {
  if (gap_to_align64(base) != 0) fatal("state arena base must be 64-byte aligned");
}

ArenaUse StateArena::begin_use() { return ArenaUse(in_use_, kBusy); }

Tensor StateArena::alloc(std::span<const std::size_t> extents) {
  const ArenaUse use(in_use_, kBusy);
  check_rank(extents.size());
  const std::size_t n = element_count(extents);
  const std::size_t bytes = f32_bytes(n);
  // Unlike the stack arena, the alignment gap joins `used_` directly. For example, `used_` = 40
  // gives gap 24 and start 64.
  const std::size_t gap = gap_to_align64(base_ + used_);
  const auto start = add_sizes(used_, gap);
  const auto new_used = start ? add_sizes(*start, bytes) : std::nullopt;
  if (!new_used || *new_used > capacity_) fatal(kExhausted);

  // The pointer is formed only after the capacity check, so a failed call leaves `used_`
  // unchanged.
  auto* data = reinterpret_cast<float*>(base_ + *start);
  if (bytes != 0) std::memset(data, 0, bytes);
  used_ = *new_used;
  return Tensor::borrow(data, n, extents);
}

Tensor StateArena::alloc(std::initializer_list<std::size_t> extents) {
  return alloc(std::span<const std::size_t>(extents.begin(), extents.size()));
}

}  // namespace nuv
