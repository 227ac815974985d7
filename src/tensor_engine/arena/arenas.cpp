/*
 * Creates a runner's arenas over one aligned block. create computes the region offsets with
 * checked arithmetic, allocates the zeroed block, and gives each arena its start and unrounded
 * size. create_or_fatal turns any error into a fatal error.
 */
#include "tensor_engine/arena/arenas.h"

#include <string>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"

namespace nuv {

Arenas::Arenas(AlignedBuffer block, std::size_t state_size, std::size_t stack_offset, std::size_t stack_size,
               std::size_t heap_offset, std::size_t heap_size)
    : block_(std::move(block)),
      stack_(block_.bytes() + stack_offset, stack_size),
      heap_(block_.bytes() + heap_offset, heap_size),
      state_(block_.bytes(), state_size) {}

std::variant<std::unique_ptr<Arenas>, ArenaError> Arenas::create(std::size_t state_size, std::size_t stack_size,
                                                                 std::size_t heap_size) {
  // A state of 100 bytes rounds to 128, and a stack of 0 stays 0, so the heap begins at offset
  // 128.
  const auto state_rounded = align64(state_size);
  const auto stack_rounded = align64(stack_size);
  if (!state_rounded || !stack_rounded) return ArenaError::InvalidAlign;
  const auto heap_offset = add_sizes(*state_rounded, *stack_rounded);
  const auto total = heap_offset ? add_sizes(*heap_offset, heap_size) : std::nullopt;
  if (!total) return ArenaError::TooManyElements;

  // A total of 0 asks for 1 byte, because allocate_zeroed refuses a zero-byte request.
  auto block = AlignedBuffer::allocate_zeroed(*total == 0 ? 1 : *total, 1, kArenaAlignment);
  if (const auto* error = std::get_if<ArenaError>(&block)) return *error;
  // The constructor is private, so the Arenas is built here with new rather than make_unique.
  return std::unique_ptr<Arenas>(new Arenas(std::get<AlignedBuffer>(std::move(block)), state_size, *state_rounded,
                                            stack_size, *heap_offset, heap_size));
}

std::unique_ptr<Arenas> Arenas::create_or_fatal(std::size_t state_size, std::size_t stack_size, std::size_t heap_size) {
  auto created = create(state_size, stack_size, heap_size);
  if (const auto* error = std::get_if<ArenaError>(&created)) {
    fatal(std::string("Failed to create arenas: ") + arena_error_name(*error));
  }
  return std::get<std::unique_ptr<Arenas>>(std::move(created));
}

}  // namespace nuv
