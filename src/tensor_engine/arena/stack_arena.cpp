/*
 * Implements the stack arena over one bump region. alloc puts each slot's data at the next 64-byte
 * boundary above `used_` and records that slot's alignment gap plus bytes as its size. free clears
 * the slot's live bit and pops every slot above the highest slot still live. alloc and free first
 * report any refusal stored by free_deferring_fault. Both refuse while the in-use flag is held.
 * try_free is the shared core that never throws: free turns its refusal into a fatal error, and
 * free_deferring_fault stores it.
 */
#include "tensor_engine/arena/stack_arena.h"

#include <bit>
#include <string>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/strides.h"

namespace nuv {

namespace {
constexpr const char* kBusy = "stack arena is already in use";
constexpr const char* kNoSlot = "stack arena has no free slot (64 slots in use)";
constexpr const char* kExhausted = "stack arena capacity exceeded";
constexpr const char* kNotLive = "stack arena slot is not allocated";
}  // namespace

StackArena::StackArena(std::byte* base, std::size_t capacity) : base_(base), capacity_(capacity) {
  if (gap_to_align64(base) != 0) fatal("stack arena base must be 64-byte aligned");
}

ArenaUse StackArena::begin_use() { return ArenaUse(in_use_, kBusy); }

void StackArena::check_deferred_fault() const {
  if (deferred_fault_ != nullptr) {
    fatal(std::string("stack arena refused an earlier release: ") + deferred_fault_);
  }
}

Tensor StackArena::alloc(std::span<const std::size_t> extents) {
  check_deferred_fault();
  const ArenaUse use(in_use_, kBusy);
  if (slot_count_ >= kMaxSlots) fatal(kNoSlot);
  check_rank(extents.size());
  const std::size_t n = element_count(extents);
  const std::size_t bytes = f32_bytes(n);
  const Dims4 dims = right_aligned_dims(extents);
  const Strides4 strides = contiguous_strides(dims);
  // Worked example: with `used_` = 100 and [3, 4] requested, gap is 28 (the data lands at 128),
  // bytes is 48, size is 76 and new_used is 176. Any overflow in the checked sums counts as
  // exhausted. Every fatal error comes before the first write, so a failure changes nothing.
  const std::size_t gap = gap_to_align64(base_ + used_);
  const auto size = add_sizes(gap, bytes);
  const auto new_used = size ? add_sizes(used_, *size) : std::nullopt;
  if (!new_used || *new_used > capacity_) fatal(kExhausted);

  const std::size_t slot = slot_count_;
  auto* data = reinterpret_cast<float*>(base_ + used_ + gap);
  live_mask_ |= std::uint64_t{1} << slot;
  slot_sizes_[slot] = *size;
  slot_count_ = slot + 1;
  used_ = *new_used;
  if (used_ > high_water_mark_) high_water_mark_ = used_;
  return Tensor(StackAllocation{this, static_cast<std::uint8_t>(slot)}, data, n, extents.size(), dims, strides);
}

Tensor StackArena::alloc(std::initializer_list<std::size_t> extents) {
  return alloc(std::span<const std::size_t>(extents.begin(), extents.size()));
}

Tensor StackArena::alloc_2d(std::size_t rows, std::size_t cols) { return alloc({rows, cols}); }

const char* StackArena::try_free(std::size_t slot) noexcept {
  if (deferred_fault_ != nullptr) return deferred_fault_;
  if (in_use_) return kBusy;
  if (slot >= kMaxSlots || (live_mask_ & (std::uint64_t{1} << slot)) == 0) return kNotLive;
  live_mask_ &= ~(std::uint64_t{1} << slot);
  // top is one past the highest slot still live. With slots 0 to 2 and slot 1 freed first, the
  // mask is 0b101, top is 3 and nothing is popped. Freeing slot 2 then leaves 0b001 and top 1, so
  // slots 1 and 2 are popped together.
  const std::size_t top = live_mask_ == 0 ? 0 : static_cast<std::size_t>(64 - std::countl_zero(live_mask_));
  // Slots above the highest live one are popped together, this one included.
  for (std::size_t i = top; i < slot_count_; ++i) {
    used_ -= slot_sizes_[i];
    slot_sizes_[i] = 0;
  }
  // Live bits lie only below slot_count_, so top never exceeds it and the count can only shrink
  // here.
  if (top < slot_count_) slot_count_ = top;
  return nullptr;
}

void StackArena::free(std::size_t slot) {
  check_deferred_fault();
  if (const char* refusal = try_free(slot)) fatal(refusal);
}

void StackArena::free_deferring_fault(std::size_t slot) noexcept {
  // Only the first refusal is kept. try_free also returns the stored refusal unchanged while one
  // is pending.
  if (const char* refusal = try_free(slot); refusal != nullptr && deferred_fault_ == nullptr) {
    deferred_fault_ = refusal;
  }
}

std::size_t StackArena::slot_size(std::size_t slot) const { return slot_sizes_[checked_index(slot, kMaxSlots)]; }

}  // namespace nuv
