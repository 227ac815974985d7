/*
 * Implements SectionReader's primitives over a byte pointer, a length and a position. Each
 * primitive checks remaining() before it touches any byte, reports a shortfall as EndOfData with
 * the number of missing bytes, and advances position_ only past the bytes it returns. The
 * composite reads are built by chaining other reads through NUV_TRY, which hands any failure
 * straight back: read_bool and read_optional_tag sit on read_u8, the public varint readers and
 * read_size sit on the private read_varint, and read_string sits on read_string_view. Multi-byte
 * numbers are copied out little-endian by load_le.
 */
#include "model_container/container/deserialization/section_reader.h"

#include <cstring>
#include <limits>

#include "model_container/container/deserialization/utf8.h"

namespace nuv {

namespace {

// First-byte markers of a varint; every byte value below kMarkerU16 is a complete one-byte value.
constexpr std::uint8_t kMarkerU16 = 251;
constexpr std::uint8_t kMarkerU32 = 252;
constexpr std::uint8_t kMarkerU64 = 253;
constexpr std::uint8_t kMarkerU128 = 254;
constexpr std::uint32_t kNanosPerSecond = 1'000'000'000u;

template <class T>
T load_le(const std::byte* p) noexcept {
  // memcpy lets the value start at any byte offset, so the range needs no alignment.
  T value;
  std::memcpy(&value, p, sizeof(T));  // x86-64 is little-endian
  return value;
}

}  // namespace

Decoded<std::uint8_t> SectionReader::read_u8() noexcept {
  if (remaining() < 1) return decode_failure(DecodeError::EndOfData{1});
  return static_cast<std::uint8_t>(bytes_[position_++]);
}

Decoded<const std::byte*> SectionReader::read_bytes(std::size_t count) noexcept {
  // The error carries the shortfall, not the request: asking for 8 bytes with 3 left reports 5.
  if (remaining() < count) return decode_failure(DecodeError::EndOfData{count - remaining()});
  const std::byte* start = bytes_ + position_;
  position_ += count;
  return start;
}

Decoded<bool> SectionReader::read_bool() noexcept {
  NUV_TRY(const std::uint8_t byte, read_u8());
  // Only 0 and 1 are accepted, so every flag has exactly one encoding.
  if (byte > 1) return decode_failure(DecodeError::InvalidBool{byte});
  return byte == 1;
}

Decoded<std::uint64_t> SectionReader::read_varint(int width_bits) noexcept {
  if (remaining() < 1) return decode_failure(DecodeError::EndOfData{1});
  // The marker is only peeked here, so the length check below can cover the marker and its payload
  // together.
  const auto marker = static_cast<std::uint8_t>(bytes_[position_]);
  if (marker < kMarkerU16) {
    ++position_;
    return std::uint64_t{marker};
  }
  std::size_t payload = 0;
  switch (marker) {
    case kMarkerU16:
      payload = 2;
      break;
    case kMarkerU32:
      payload = 4;
      break;
    case kMarkerU64:
      // A 32-bit field rejects the u64 form outright, so read_varint_u32 never receives more than
      // 32 bits.
      if (width_bits < 64) return decode_failure(DecodeError::InvalidInteger{DecodeError::IntegerWidth::Bits64});
      payload = 8;
      break;
    case kMarkerU128:
      return decode_failure(DecodeError::InvalidInteger{DecodeError::IntegerWidth::Bits128});
    default:
      return decode_failure(DecodeError::InvalidInteger{DecodeError::IntegerWidth::Reserved});
  }
  // The value needs the marker and its payload.
  if (remaining() < 1 + payload) return decode_failure(DecodeError::EndOfData{1 + payload - remaining()});
  // p skips the marker; bytes FB 34 12 give marker 251, payload 2, the value 0x1234 (4660), and 3
  // bytes consumed.
  const std::byte* p = bytes_ + position_ + 1;
  position_ += 1 + payload;
  // Only 2, 4 or 8 reach this point, so the default case is the u64 form.
  switch (payload) {
    case 2:
      return std::uint64_t{load_le<std::uint16_t>(p)};
    case 4:
      return std::uint64_t{load_le<std::uint32_t>(p)};
    default:
      return load_le<std::uint64_t>(p);
  }
}

Decoded<std::uint32_t> SectionReader::read_varint_u32() noexcept {
  NUV_TRY(const std::uint64_t value, read_varint(32));
  return static_cast<std::uint32_t>(value);  // markers admitted for 32 bits carry at most 32
}

Decoded<std::uint64_t> SectionReader::read_varint_u64() noexcept { return read_varint(64); }

Decoded<std::size_t> SectionReader::read_size() noexcept {
  // Makes the cast below lossless.
  static_assert(sizeof(std::size_t) == sizeof(std::uint64_t), "sizes are pointer-sized 64-bit values");
  NUV_TRY(const std::uint64_t value, read_varint(64));
  return static_cast<std::size_t>(value);
}

Decoded<float> SectionReader::read_f32() noexcept {
  static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4);
  NUV_TRY(const std::byte* p, read_bytes(4));
  return load_le<float>(p);
}

Decoded<bool> SectionReader::read_optional_tag(std::string_view type_name) noexcept {
  NUV_TRY(const std::uint8_t tag, read_u8());
  // A tag byte above 1 is reported against the range 0..1 together with the caller's type name.
  if (tag > 1) return decode_failure(DecodeError::UnexpectedVariant{type_name, 0, 1, tag});
  return tag == 1;
}

Decoded<std::uint32_t> SectionReader::read_variant_index(std::uint32_t variant_count,
                                                         std::string_view type_name) noexcept {
  NUV_TRY(const std::uint32_t index, read_varint_u32());
  if (index >= variant_count) {
    return decode_failure(DecodeError::UnexpectedVariant{type_name, 0, variant_count - 1, index});
  }
  return index;
}

Decoded<Duration> SectionReader::read_duration() noexcept {
  NUV_TRY(const std::uint64_t seconds, read_varint_u64());
  NUV_TRY(const std::uint32_t nanoseconds, read_varint_u32());
  // The 32-bit nanoseconds can hold several seconds: 5 s and 2,500,000,000 ns give a carry of 2
  // and return {7, 500,000,000}.
  const std::uint64_t carry = nanoseconds / kNanosPerSecond;
  // Written as a subtraction from the maximum so that the check itself cannot wrap.
  if (seconds > std::numeric_limits<std::uint64_t>::max() - carry) {
    return decode_failure(DecodeError::InvalidDuration{seconds, nanoseconds});
  }
  return Duration{seconds + carry, nanoseconds % kNanosPerSecond};
}

Decoded<std::string_view> SectionReader::read_string_view() noexcept {
  NUV_TRY(const std::uint64_t length, read_varint_u64());
  // The length is checked before validation, so validate_utf8 never reads past the range.
  if (length > remaining()) return decode_failure(DecodeError::EndOfData{length - remaining()});
  const std::byte* start = bytes_ + position_;
  const Utf8Validation check = validate_utf8(start, length);
  if (!check.valid) return decode_failure(DecodeError::InvalidUtf8{check.valid_up_to, check.invalid_length});
  // The position moves only after the bytes have passed UTF-8 validation.
  position_ += length;
  return std::string_view(reinterpret_cast<const char*>(start), length);
}

Decoded<std::string> SectionReader::read_string() {
  NUV_TRY(const std::string_view text, read_string_view());
  return std::string(text);
}

}  // namespace nuv
