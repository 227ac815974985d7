#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace nuv {

// Size arithmetic on byte and element counts that come from model files or
// from shapes. Every sum and product is checked: a wrapped size would turn a
// huge request into a small allocation and every later bound check into a lie.

inline constexpr std::size_t kArenaAlignment = 64;

// nullopt when the exact result does not fit std::size_t.
[[nodiscard]] constexpr std::optional<std::size_t> add_sizes(std::size_t a, std::size_t b) noexcept {
  std::size_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) return std::nullopt;
  return sum;
}

[[nodiscard]] constexpr std::optional<std::size_t> mul_sizes(std::size_t a, std::size_t b) noexcept {
  std::size_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) return std::nullopt;
  return product;
}

// Rounds up to a multiple of 64; nullopt when the rounded value does not fit.
[[nodiscard]] constexpr std::optional<std::size_t> align64(std::size_t value) noexcept {
  const auto raised = add_sizes(value, kArenaAlignment - 1);
  if (!raised) return std::nullopt;
  return *raised & ~(kArenaAlignment - 1);
}

// Bytes from `address` up to the next 64-byte boundary (0 when aligned).
[[nodiscard]] inline std::size_t gap_to_align64(const void* address) noexcept {
  const auto value = reinterpret_cast<std::uintptr_t>(address);
  return static_cast<std::size_t>((kArenaAlignment - value % kArenaAlignment) % kArenaAlignment);
}

// Fatal "tensor size overflows".
[[noreturn]] void size_overflow();

// The same sums and products, failing with a fatal error ("tensor size overflows")
// instead of returning nullopt. For sizes inside operations, where an overflow is a
// model or programming error. Inline: every tensor operation forms a few per call.
inline std::size_t checked_add(std::size_t a, std::size_t b) {
  std::size_t sum = 0;
  if (__builtin_add_overflow(a, b, &sum)) size_overflow();
  return sum;
}

inline std::size_t checked_mul(std::size_t a, std::size_t b) {
  std::size_t product = 0;
  if (__builtin_mul_overflow(a, b, &product)) size_overflow();
  return product;
}

// Byte size of n f32 elements; fatal when it does not fit.
std::size_t f32_bytes(std::size_t n);

}  // namespace nuv
