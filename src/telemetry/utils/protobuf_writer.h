/*
 * Serialises protocol buffer fields into a growing byte string. Each write appends a tag, which is
 * the field number shifted left by three and joined with the wire type: 0 for varint, 1 for fixed
 * 64-bit, 2 for length-delimited. The payload follows the tag. A nested message must be finished
 * in its own writer before message() copies its bytes in with a length prefix.
 */
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace nuv::telemetry {

// Appends protocol-buffer fields to a byte string. Embedded messages are written whole
// into their own ProtobufWriter first and then added as a length-delimited field.
class ProtobufWriter {
 public:
  void varint(std::uint32_t field, std::uint64_t value) {
    tag(field, 0);
    raw_varint(value);
  }
  void fixed64(std::uint32_t field, std::uint64_t value) {
    tag(field, 1);
    char bytes[8];
    // Bytes are written low first, giving the little-endian order the wire format requires on any
    // host.
    for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    out_.append(bytes, 8);
  }
  void double_value(std::uint32_t field, double value) {
    std::uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    fixed64(field, bits);
  }
  void bytes(std::uint32_t field, std::string_view value) {
    tag(field, 2);
    raw_varint(value.size());
    out_.append(value);
  }
  // The inner writer's bytes are copied, so the inner writer stays usable after this call.
  void message(std::uint32_t field, const ProtobufWriter& inner) { bytes(field, inner.out_); }

  const std::string& data() const noexcept { return out_; }
  std::string take() noexcept { return std::move(out_); }

 private:
  void tag(std::uint32_t field, std::uint32_t wire_type) { raw_varint((std::uint64_t{field} << 3) | wire_type); }
  void raw_varint(std::uint64_t value) {
    // Seven bits go into each byte, low bits first, with the high bit marking that more follow:
    // 300 is written as 0xAC 0x02.
    while (value >= 0x80) {
      out_.push_back(static_cast<char>((value & 0x7F) | 0x80));
      value >>= 7;
    }
    out_.push_back(static_cast<char>(value));
  }

  std::string out_;
};

}  // namespace nuv::telemetry
