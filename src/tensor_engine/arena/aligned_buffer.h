#pragma once

#include <cstddef>
#include <cstdint>
#include <variant>

namespace nuv {

// Why an AlignedBuffer could not be made, in this order.
enum class ArenaError : std::uint8_t {
  TooManyElements,  // count × element size does not fit a signed pointer-sized byte count
  OutOfMemory,      // the aligned allocation failed
  ZeroAlloc,        // a request for zero bytes
  InvalidAlign,     // the byte size rounded up to the alignment does not fit a signed pointer-sized value
};

// "TooManyElements", "OutOfMemory", "ZeroAlloc" or "InvalidAlign".
const char* arena_error_name(ArenaError error) noexcept;

// An owned, zero-filled allocation with a fixed alignment: the arena block
// (bytes) and a runner's f32 input buffer. Move-only; freed on destruction.
class AlignedBuffer {
 public:
  // `count` elements of `element_size` bytes aligned to `alignment` (a power of
  // two), every byte 0. The memory is written at once, so no page of it is first
  // touched later on an audio thread.
  static std::variant<AlignedBuffer, ArenaError> allocate_zeroed(std::size_t count, std::size_t element_size,
                                                                 std::size_t alignment);

  AlignedBuffer() noexcept = default;
  AlignedBuffer(AlignedBuffer&& other) noexcept;
  AlignedBuffer& operator=(AlignedBuffer&& other) noexcept;
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  ~AlignedBuffer();

  [[nodiscard]] std::size_t alignment() const noexcept { return alignment_; }
  [[nodiscard]] std::size_t byte_size() const noexcept { return byte_size_; }
  [[nodiscard]] std::size_t count() const noexcept { return count_; }
  [[nodiscard]] std::byte* bytes() const noexcept { return data_; }
  // The buffer as f32 elements (for buffers made with element_size 4).
  [[nodiscard]] float* floats() const noexcept { return reinterpret_cast<float*>(data_); }

 private:
  std::size_t alignment_ = 0;
  std::size_t byte_size_ = 0;
  std::byte* data_ = nullptr;
  std::size_t count_ = 0;
};

}  // namespace nuv
