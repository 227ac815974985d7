/*
 * Allocates and owns zero-filled aligned memory for the tensor engine. allocate_zeroed checks the
 * alignment, then the byte count, then the rounded size, and returns the first ArenaError it
 * meets. Only when every check passes does it return a buffer. The move operations transfer the
 * pointer and leave the source empty, so each allocation is freed by exactly one buffer.
 */
#include "tensor_engine/arena/aligned_buffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

#include "tensor_engine/size_arithmetic.h"

namespace nuv {

const char* arena_error_name(ArenaError error) noexcept {
  switch (error) {
    case ArenaError::TooManyElements:
      return "TooManyElements";
    case ArenaError::OutOfMemory:
      return "OutOfMemory";
    case ArenaError::ZeroAlloc:
      return "ZeroAlloc";
    case ArenaError::InvalidAlign:
      return "InvalidAlign";
  }
  // This line is reached only for a value outside the four named enumerators.
  return "InvalidAlign";
}

std::variant<AlignedBuffer, ArenaError> AlignedBuffer::allocate_zeroed(std::size_t count, std::size_t element_size,
                                                                       std::size_t alignment) {
  constexpr auto kMaxBytes = static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max());
  // Alignment must be a nonzero power of two: 48 & 47 is nonzero, so 48 is refused.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) return ArenaError::InvalidAlign;
  const auto bytes = mul_sizes(count, element_size);
  // Overflow is checked before zero, so a count of 0 with a huge element size still reports
  // ZeroAlloc rather than TooManyElements.
  if (!bytes || *bytes > kMaxBytes) return ArenaError::TooManyElements;
  if (*bytes == 0) return ArenaError::ZeroAlloc;
  // bytes <= PTRDIFF_MAX, so adding alignment - 1 cannot wrap.
  const std::size_t rounded = (*bytes + alignment - 1) & ~(alignment - 1);
  // A byte count near PTRDIFF_MAX can pass the size check and still exceed it once rounded up to a
  // 64-byte alignment.
  if (rounded > kMaxBytes) return ArenaError::InvalidAlign;

  // aligned_alloc wants an alignment of at least a pointer.
  const std::size_t effective_alignment = alignment < sizeof(void*) ? sizeof(void*) : alignment;
  // aligned_alloc needs a size that is a multiple of the alignment, so the size is rounded again
  // to the raised alignment. For example, 4 bytes at alignment 1 become a request of 8 bytes at
  // alignment 8.
  void* memory =
      std::aligned_alloc(effective_alignment, (rounded + effective_alignment - 1) & ~(effective_alignment - 1));
  if (memory == nullptr) return ArenaError::OutOfMemory;
  // Only the requested bytes are zeroed; any rounding padding is never used through the buffer.
  std::memset(memory, 0, *bytes);

  AlignedBuffer buffer;
  buffer.alignment_ = alignment;
  buffer.byte_size_ = *bytes;
  buffer.data_ = static_cast<std::byte*>(memory);
  buffer.count_ = count;
  return buffer;
}

AlignedBuffer::AlignedBuffer(AlignedBuffer&& other) noexcept
    : alignment_(std::exchange(other.alignment_, 0)),
      byte_size_(std::exchange(other.byte_size_, 0)),
      data_(std::exchange(other.data_, nullptr)),
      count_(std::exchange(other.count_, 0)) {}

AlignedBuffer& AlignedBuffer::operator=(AlignedBuffer&& other) noexcept {
  if (this != &other) {
    // The buffer's own memory is released before it takes the other's. A self-move changes
    // nothing.
    std::free(data_);
    alignment_ = std::exchange(other.alignment_, 0);
    byte_size_ = std::exchange(other.byte_size_, 0);
    data_ = std::exchange(other.data_, nullptr);
    count_ = std::exchange(other.count_, 0);
  }
  return *this;
}

AlignedBuffer::~AlignedBuffer() { std::free(data_); }

}  // namespace nuv
