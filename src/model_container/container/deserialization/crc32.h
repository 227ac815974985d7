#pragma once

#include <cstddef>
#include <cstdint>

namespace nuv {

// CRC-32 of IEEE 802.3 and zlib: reflected polynomial 0xEDB88320, initial
// value 0xFFFFFFFF, final complement. The CRC of no bytes is 0.
std::uint32_t crc32(const std::byte* bytes, std::size_t length) noexcept;

// The textbook byte-at-a-time table loop; crc32 must agree with it exactly.
std::uint32_t crc32_bytewise(const std::byte* bytes, std::size_t length) noexcept;

}  // namespace nuv
