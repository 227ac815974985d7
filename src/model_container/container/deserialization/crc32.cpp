/*
 * Computes the CRC-32 checksum in two ways that must agree: a byte-at-a-time loop, and a
 * slicing-by-8 loop that takes eight bytes per step. Both use lookup tables built at compile time.
 */
#include "model_container/container/deserialization/crc32.h"

#include <array>
#include <cstring>

namespace nuv {

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320u;

// tables[0] is the usual 256-entry table; tables[k] advances a byte that sits
// k positions further back, which lets the main loop take 8 bytes per step.
using CrcTables = std::array<std::array<std::uint32_t, 256>, 8>;

constexpr CrcTables make_tables() {
  CrcTables tables{};
  // Each tables[0] entry is one byte value after eight shift-and-xor steps with the polynomial.
  for (std::uint32_t n = 0; n < 256; ++n) {
    std::uint32_t c = n;
    for (int k = 0; k < 8; ++k) c = (c & 1u) != 0 ? kPolynomial ^ (c >> 1) : c >> 1;
    tables[0][n] = c;
  }
  for (std::size_t t = 1; t < tables.size(); ++t) {
    for (std::uint32_t n = 0; n < 256; ++n) {
      const std::uint32_t previous = tables[t - 1][n];
      // tables[t][n] is tables[t-1][n] advanced through one more zero byte, which advances a byte
      // sitting t positions further back.
      tables[t][n] = tables[0][previous & 0xFFu] ^ (previous >> 8);
    }
  }
  return tables;
}

constexpr CrcTables kTables = make_tables();

}  // namespace

std::uint32_t crc32_bytewise(const std::byte* bytes, std::size_t length) noexcept {
  std::uint32_t c = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    c = kTables[0][(c ^ static_cast<std::uint32_t>(bytes[i])) & 0xFFu] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFu;
}

std::uint32_t crc32(const std::byte* bytes, std::size_t length) noexcept {
  // Slicing-by-8 (little-endian loads; this library targets x86-64).
  std::uint32_t c = 0xFFFFFFFFu;
  std::size_t i = 0;
  for (; i + 8 <= length; i += 8) {
    std::uint32_t low;
    std::uint32_t high;
    std::memcpy(&low, bytes + i, 4);
    std::memcpy(&high, bytes + i + 4, 4);
    // The running CRC is folded into only the first four bytes, because a 32-bit CRC reaches no
    // further. One set of eight lookups then replaces eight byte steps.
    low ^= c;
    c = kTables[7][low & 0xFFu] ^ kTables[6][(low >> 8) & 0xFFu] ^ kTables[5][(low >> 16) & 0xFFu] ^
        kTables[4][low >> 24] ^ kTables[3][high & 0xFFu] ^ kTables[2][(high >> 8) & 0xFFu] ^
        kTables[1][(high >> 16) & 0xFFu] ^ kTables[0][high >> 24];
  }
  // The 0 to 7 bytes left after the last full block take the bytewise step.
  for (; i < length; ++i) {
    c = kTables[0][(c ^ static_cast<std::uint32_t>(bytes[i])) & 0xFFu] ^ (c >> 8);
  }
  return c ^ 0xFFFFFFFFu;
}

}  // namespace nuv
