#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "model_container/container/deserialization/decode_error.h"
#include "model_container/container/deserialization/duration.h"

namespace nuv {

// Reads the container's encodings from a bounded byte range: the header and
// the metadata section, and through the section every record decoder.
//
// Nothing is self-describing, so each primitive is told what it reads. Every
// primitive takes its bytes at the current position and advances past them;
// a failing primitive leaves the position unspecified and the caller gives up
// the whole read. No primitive reads outside [bytes, bytes + length).
class SectionReader {
 public:
  SectionReader(const std::byte* bytes, std::size_t length) noexcept : bytes_(bytes), length_(length) {}

  std::size_t consumed() const noexcept { return position_; }
  std::size_t remaining() const noexcept { return length_ - position_; }

  // One raw byte (tag bytes, magic bytes).
  Decoded<std::uint8_t> read_u8() noexcept;
  // `count` raw bytes (a fixed array of bytes), as a pointer into the range.
  // Fails as a whole with EndOfData(count - remaining) when they are not there.
  Decoded<const std::byte*> read_bytes(std::size_t count) noexcept;
  // A flag: 0 false, 1 true, anything else InvalidBool.
  Decoded<bool> read_bool() noexcept;
  // Varints: a first byte below 251 is the value; 251, 252 and 253 announce a
  // u16, u32 or u64 in little-endian; 254 and 255 are never admitted, and a
  // 32-bit field does not admit 253. Longer forms than needed are accepted.
  Decoded<std::uint32_t> read_varint_u32() noexcept;
  Decoded<std::uint64_t> read_varint_u64() noexcept;
  // Sizes and counts: 64-bit varints, pointer-sized in memory.
  Decoded<std::size_t> read_size() noexcept;
  // IEEE-754 binary32, little-endian.
  Decoded<float> read_f32() noexcept;
  // An optional value's tag: false absent, true present; any tag above 1 is
  // UnexpectedVariant(type_name, 0..1, tag). `type_name` must be a literal.
  Decoded<bool> read_optional_tag(std::string_view type_name) noexcept;
  // An enumeration index (32-bit varint) below `variant_count`, else
  // UnexpectedVariant(type_name, 0..variant_count-1, index).
  Decoded<std::uint32_t> read_variant_index(std::uint32_t variant_count, std::string_view type_name) noexcept;
  // Seconds (64-bit varint) then nanoseconds (32-bit varint); nanoseconds of
  // a second or more carry into the seconds, InvalidDuration on overflow.
  Decoded<Duration> read_duration() noexcept;
  // A 64-bit length then that many bytes of UTF-8. The length is checked
  // against the bytes left before anything is allocated.
  Decoded<std::string> read_string();
  // The same, as a view into the range (no allocation).
  Decoded<std::string_view> read_string_view() noexcept;

 private:
  Decoded<std::uint64_t> read_varint(int width_bits) noexcept;

  const std::byte* bytes_;
  std::size_t length_;
  std::size_t position_ = 0;
};

// Reads an optional record: the tag, then `decode(reader)` when present.
// `decode` returns Decoded<T>.
template <class T, class Decode>
Decoded<std::optional<T>> read_optional(SectionReader& reader, std::string_view type_name, Decode&& decode) {
  NUV_TRY(const bool present, reader.read_optional_tag(type_name));
  if (!present) return std::optional<T>{};
  NUV_TRY(T value, decode(reader));
  return std::optional<T>{std::move(value)};
}

}  // namespace nuv
