#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

#include "tensor_engine/arena/allocation.h"

namespace nuv {

// Where a tensor's elements live and how they are given back.
enum class TensorStorageKind : std::uint8_t { Borrowed, Owned, Stack, Heap };

// Memory owned elsewhere (the model file, the state region, another tensor):
// releasing does nothing.
struct BorrowedStorage {};

// A zero-initialised buffer of `capacity` elements from the general allocator,
// freed on release when capacity is not 0.
struct OwnedStorage {
  float* buffer = nullptr;
  std::size_t capacity = 0;
};

// Alternatives in the order of TensorStorageKind.
using TensorStorage = std::variant<BorrowedStorage, OwnedStorage, StackAllocation, HeapBlock>;

[[nodiscard]] inline TensorStorageKind storage_kind(const TensorStorage& storage) noexcept {
  return static_cast<TensorStorageKind>(storage.index());
}

}  // namespace nuv
