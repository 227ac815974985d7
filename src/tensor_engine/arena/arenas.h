#pragma once

#include <cstddef>
#include <memory>
#include <variant>

#include "tensor_engine/arena/aligned_buffer.h"
#include "tensor_engine/arena/heap_arena.h"
#include "tensor_engine/arena/stack_arena.h"
#include "tensor_engine/arena/state_arena.h"

namespace nuv {

// A runner's working memory: one zeroed, 64-byte aligned block, allocated once
// and cut into the state region, the stack region and the heap region, in that
// order, each starting on a 64-byte boundary. Each arena's capacity is its
// unrounded size.
//
// The record owns its block and is kept on the heap (create returns a unique_ptr),
// so Stack and Heap tensors may point at its arenas for its whole life. Every
// tensor that refers to it must be released before it is destroyed.
class Arenas {
 public:
  // Sizes in bytes, as stored in the model file (outside input). Block size =
  // align64(state) + align64(stack) + heap, or 1 when that is 0. Every step is
  // checked: a size whose rounding overflows gives InvalidAlign; a sum that
  // overflows or does not fit a signed 64-bit value gives TooManyElements; a sum
  // above 2^63 - 64 gives InvalidAlign; a failed allocation gives OutOfMemory.
  static std::variant<std::unique_ptr<Arenas>, ArenaError> create(std::size_t state_size, std::size_t stack_size,
                                                                  std::size_t heap_size);
  // The same, ending with the fatal error "Failed to create arenas: {kind}".
  static std::unique_ptr<Arenas> create_or_fatal(std::size_t state_size, std::size_t stack_size, std::size_t heap_size);

  Arenas(const Arenas&) = delete;
  Arenas& operator=(const Arenas&) = delete;

  [[nodiscard]] StackArena& stack() noexcept { return stack_; }
  [[nodiscard]] HeapArena& heap() noexcept { return heap_; }
  [[nodiscard]] StateArena& state() noexcept { return state_; }
  [[nodiscard]] const AlignedBuffer& block() const noexcept { return block_; }

 private:
  Arenas(AlignedBuffer block, std::size_t state_size, std::size_t stack_offset, std::size_t stack_size,
         std::size_t heap_offset, std::size_t heap_size);

  AlignedBuffer block_;  // first member: built before and destroyed after the arenas over it
  StackArena stack_;
  HeapArena heap_;
  StateArena state_;
};

}  // namespace nuv
