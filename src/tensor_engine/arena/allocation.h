#pragma once

#include <cstddef>
#include <cstdint>

namespace nuv {

class StackArena;
class HeapArena;

// What a `Stack` tensor holds: its arena and its slot (0 to 63).
struct StackAllocation {
  StackArena* arena = nullptr;
  std::uint8_t slot = 0;
};

// What a `Heap` tensor holds: its arena and its block record (0 to 63).
struct HeapBlock {
  HeapArena* arena = nullptr;
  std::uint8_t block = 0;
};

// The result of `HeapArena::alloc`: 64-byte aligned storage of `len` f32 elements
// in block record `block`. Whoever holds it must give the block back
// (`HeapArena::free`), normally by wrapping it in a `Heap` tensor.
struct HeapAllocation {
  float* data = nullptr;
  std::size_t len = 0;
  std::uint8_t block = 0;
};

}  // namespace nuv
