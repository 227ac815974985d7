/*
 * Manages a fixed region as a doubly linked list of at most 64 block records in address order,
 * each free or allocated. alloc scans from the head for the best fit and splits the chosen block,
 * taking a spare record for the remainder. Freeing merges a block with its free neighbours and
 * returns absorbed records to the spare stack. A bitmask marks which records are handed out. An
 * in-use flag rejects nested operations. A release refused where fatal is not allowed is kept as a
 * deferred fault and reported by the next alloc or free.
 */
#include "tensor_engine/arena/heap_arena.h"

#include <optional>
#include <string>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/strides.h"

namespace nuv {

namespace {
constexpr const char* kBusy = "heap arena is already in use";
constexpr const char* kNoRecord = "heap arena has no spare block record (64 blocks in use)";
constexpr const char* kNotAllocated = "heap arena block is not allocated";
}  // namespace

HeapArena::HeapArena(std::byte* base, std::size_t capacity) : base_(base), capacity_(capacity) {
  if (gap_to_align64(base) != 0) fatal("heap arena base must be 64-byte aligned");
  // Record 0 starts as the single block spanning the whole capacity and stays the list head.
  records_[0] = HeapBlockRecord{capacity, 0, false, 0, false, 0, true};
  // Positions 0..63 hold 63, 62, ..., 0 with 63 valid entries, so pops hand out
  // records 1, 2, 3, ... in turn.
  for (std::size_t position = 0; position < kMaxBlocks; ++position) {
    spare_[position] = static_cast<std::uint8_t>(kMaxBlocks - 1 - position);
  }
  // Only 63 entries count as spare, so record 0, stored in the last position, is never popped.
  spare_count_ = kMaxBlocks - 1;
}

ArenaUse HeapArena::begin_use() { return ArenaUse(in_use_, kBusy); }

void HeapArena::check_deferred_fault() const {
  if (deferred_fault_ != nullptr) {
    fatal(std::string("heap arena refused an earlier release: ") + deferred_fault_);
  }
}

HeapAllocation HeapArena::alloc(std::size_t n) {
  check_deferred_fault();
  const ArenaUse use(in_use_, kBusy);
  // The request is n f32 elements, counted in bytes.
  const std::size_t request = f32_bytes(n);

  std::optional<std::uint8_t> chosen;
  std::size_t chosen_needed = 0;
  std::size_t chosen_gap = 0;
  std::optional<std::uint8_t> index = head_;
  while (index) {
    const HeapBlockRecord& record = records_[*index];
    if (record.free) {
      // The block's start may not be 64-byte aligned, and the gap before the next boundary is
      // charged to the block. At offset 40 the gap is 24, so a 100-byte request needs 124.
      const std::size_t gap = gap_to_align64(base_ + record.offset);
      const auto needed = add_sizes(gap, request);
      // Strictly smaller replaces: among equal sizes the one nearest the head wins.
      if (needed && record.size >= *needed && (!chosen || record.size < records_[*chosen].size)) {
        chosen = *index;
        chosen_needed = *needed;
        chosen_gap = gap;
      }
    }
    index = record.has_next ? std::optional<std::uint8_t>(record.next) : std::nullopt;
  }
  if (!chosen) {
    // The free byte total can exceed the request when no single block is large enough, hence the
    // fragmentation message.
    fatal("Failed to allocate " + std::to_string(request) + " bytes: memory is too fragmented (" +
          std::to_string(capacity_ - used_) + " bytes free)");
  }

  const std::uint8_t b = *chosen;
  HeapBlockRecord& block = records_[b];
  // An exact fit takes no spare record. Otherwise the remainder becomes a new free record right
  // after the block. For example, a block of 1000 at offset 0 with 400 needed becomes 400 bytes,
  // followed by a free record of 600 at offset 400.
  if (block.size > chosen_needed) {
    // With all 64 records in use, a split is impossible even when free space remains.
    if (spare_count_ == 0) fatal(kNoRecord);
    const std::uint8_t r = spare_[--spare_count_];
    records_[r] = HeapBlockRecord{
        block.size - chosen_needed, block.offset + chosen_needed, block.has_next, block.next, true, b, true};
    if (block.has_next) records_[block.next].previous = r;
    block.size = chosen_needed;
    block.has_next = true;
    block.next = r;
  }
  block.free = false;
  allocated_mask_ |= std::uint64_t{1} << b;
  // used_ counts the whole block, including its alignment gap.
  used_ += block.size;
  if (block.offset + block.size > high_water_mark_) high_water_mark_ = block.offset + block.size;
  // The pointer skips the gap, so the data is 64-byte aligned; the block keeps its unshifted
  // offset.
  return HeapAllocation{reinterpret_cast<float*>(base_ + block.offset + chosen_gap), n, b};
}

Tensor HeapArena::alloc_tensor(std::span<const std::size_t> extents) {
  check_rank(extents.size());
  // The rank is checked before the shape is computed, and memory is taken only after the shape is
  // known.
  const std::size_t n = element_count(extents);
  const Dims4 dims = right_aligned_dims(extents);
  const Strides4 strides = contiguous_strides(dims);
  const HeapAllocation allocation = alloc(n);
  return Tensor(HeapBlock{this, allocation.block}, allocation.data, n, extents.size(), dims, strides);
}

Tensor HeapArena::alloc_tensor(std::initializer_list<std::size_t> extents) {
  return alloc_tensor(std::span<const std::size_t>(extents.begin(), extents.size()));
}

void HeapArena::push_spare(std::uint8_t index) noexcept {
  // At most 63 records are ever spare (the head record is never absorbed).
  if (spare_count_ < kMaxBlocks) spare_[spare_count_++] = index;
}

const char* HeapArena::try_free(std::size_t b) noexcept {
  if (deferred_fault_ != nullptr) return deferred_fault_;
  if (in_use_) return kBusy;
  // A record that is out of range, never handed out, or already freed is refused through the
  // bitmask.
  if (b >= kMaxBlocks || (allocated_mask_ & (std::uint64_t{1} << b)) == 0) return kNotAllocated;

  HeapBlockRecord& block = records_[b];
  block.free = true;
  allocated_mask_ &= ~(std::uint64_t{1} << b);
  used_ -= block.size;

  // The block merges with its next record first and then with its previous one. A block between
  // two free neighbours therefore ends inside the previous record.
  if (block.has_next && records_[block.next].free) {
    const std::uint8_t absorbed = block.next;
    HeapBlockRecord& next = records_[absorbed];
    block.size += next.size;
    block.has_next = next.has_next;
    block.next = next.next;
    if (block.has_next) records_[block.next].previous = static_cast<std::uint8_t>(b);
    // The absorbed record is reset so no stale links remain before it is reused.
    next = HeapBlockRecord{};
    push_spare(absorbed);
  }
  if (block.has_previous && records_[block.previous].free) {
    HeapBlockRecord& previous = records_[block.previous];
    previous.size += block.size;
    previous.has_next = block.has_next;
    previous.next = block.next;
    if (block.has_next) records_[block.next].previous = block.previous;
    // Here the freed record itself is absorbed and goes back to the spare stack.
    block = HeapBlockRecord{};
    push_spare(static_cast<std::uint8_t>(b));
  }
  // Null means the release succeeded.
  return nullptr;
}

void HeapArena::free(std::size_t block) {
  check_deferred_fault();
  // The deferred fault is checked first, so an earlier refusal is reported before this one.
  if (const char* refusal = try_free(block)) fatal(refusal);
}

void HeapArena::free_deferring_fault(std::size_t block) noexcept {
  // Only the first refusal is kept. This variant never raises, so a tensor can release its block
  // while unwinding.
  if (const char* refusal = try_free(block); refusal != nullptr && deferred_fault_ == nullptr) {
    deferred_fault_ = refusal;
  }
}

// Out-of-range indexes are caught by checked_index rather than read.
const HeapBlockRecord& HeapArena::record(std::size_t index) const { return records_[checked_index(index, kMaxBlocks)]; }

// Only positions below spare_count_ are accepted, so spent entries cannot be read.
std::uint8_t HeapArena::spare(std::size_t position) const { return spare_[checked_index(position, spare_count_)]; }

}  // namespace nuv
