/*
 * Validates an in-memory model container in a fixed order, then decodes its metadata section. The
 * order is alignment, the 16-bit header length, the header fields, magic and version, header
 * checksum, total size, section length, payload checksum and padding. Each check keeps the reads
 * after it inside the buffer, and every failure is returned as a ContainerError value.
 */
#include "model_container/container/container_reader.h"

#include <array>
#include <cstring>
#include <limits>

#include "model_container/container/deserialization/crc32.h"
#include "model_container/container/deserialization/section_reader.h"
#include "model_container/container/deserialization/tensor_decode_context.h"
#include "model_container/metadata/model_bounds.h"

namespace nuv {

namespace {

constexpr std::array<std::byte, 5> kMagic{std::byte{0x5B}, std::byte{0xE2}, std::byte{0x19}, std::byte{0x8D},
                                          std::byte{0x64}};

using ReadResult = Expected<DecodedModel, ContainerError>;

Unexpected<ContainerError> fail(ContainerError::Kind kind) { return Unexpected<ContainerError>{{kind}}; }

Unexpected<ContainerError> fail_decode(DecodeError error) { return fail(ContainerError::Decode{error}); }

Unexpected<ContainerError> fail_end_of_data(std::uint64_t missing) {
  return fail_decode(DecodeError{DecodeError::EndOfData{missing}});
}

struct Header {
  const std::byte* magic;
  std::uint32_t version;
  std::uint64_t payload_len;
  std::uint32_t payload_crc;
  std::uint32_t header_crc;
  std::size_t fields_length;  // R: header bytes taken by the five fields
};

// Reads the fields in file order, and the first short or malformed one ends the decode with its
// error. consumed() then gives the bytes the fields took, which may be fewer than header_len.
Decoded<Header> decode_header(SectionReader& reader) {
  Header header{};
  NUV_TRY(header.magic, reader.read_bytes(kMagic.size()));
  NUV_TRY(header.version, reader.read_varint_u32());
  NUV_TRY(header.payload_len, reader.read_varint_u64());
  NUV_TRY(header.payload_crc, reader.read_varint_u32());
  NUV_TRY(header.header_crc, reader.read_varint_u32());
  header.fields_length = reader.consumed();
  return header;
}

// Byte length of the shortest varint form of value: 1 below 251, 3 below 65536, otherwise 5, so
// 70000 gives 5.
std::size_t shortest_varint_length(std::uint32_t value) {
  if (value < 251) return 1;
  if (value < 65536) return 3;
  return 5;
}

Decoded<DecodedModel> decode_section(SectionReader& reader) {
  DecodedModel model;
  NUV_TRY(model.id, reader.read_string());
  NUV_TRY(model.state_arena_size, reader.read_varint_u64());
  NUV_TRY(model.stack_arena_size, reader.read_varint_u64());
  NUV_TRY(model.heap_arena_size, reader.read_varint_u64());
  // All three arena sizes are capped at kMaxArenaBytes before the network is decoded.
  for (const std::uint64_t size : {model.state_arena_size, model.stack_arena_size, model.heap_arena_size}) {
    if (size > kMaxArenaBytes) return decode_failure(DecodeError::Other{"arena size above 256 MiB"});
  }
  NUV_TRY(model.network, decode_model_network(reader));
  NUV_TRY(model.metadata, decode_model_metadata(reader));
  if (reader.remaining() != 0) return decode_failure(DecodeError::Other{kTrailingSectionBytesMessage});
  return model;
}

}  // namespace

ReadResult deserialize_model_container(const std::byte* bytes, std::size_t length) {
  if (reinterpret_cast<std::uintptr_t>(bytes) % kContainerAlignment != 0) {
    return fail(ContainerError::Unaligned{static_cast<std::uint32_t>(kContainerAlignment)});
  }
  if (length < 2) return fail_end_of_data(2 - length);

  std::uint16_t header_len;
  std::memcpy(&header_len, bytes, sizeof header_len);
  // length - 2 cannot wrap because length is at least 2; header_len 100 with length 50 reports 52
  // missing.
  if (header_len > length - 2) return fail_end_of_data(header_len - (length - 2));

  // The header fields are all decoded before any of them is judged.
  SectionReader header_reader(bytes + 2, header_len);
  Decoded<Header> decoded_header = decode_header(header_reader);
  if (!decoded_header) return fail_decode(decoded_header.error());
  const Header& header = *decoded_header;

  if (std::memcmp(header.magic, kMagic.data(), kMagic.size()) != 0) return fail(ContainerError::BadMagic{});
  if (header.version != kContainerFormatVersion) return fail(ContainerError::UnsupportedVersion{header.version});

  // The checksum covers the magic and the fields up to header_crc, taking
  // header_crc's length as its shortest form (the form writers use).
  const std::size_t covered = header.fields_length - shortest_varint_length(header.header_crc);
  if (crc32(bytes + 2, covered) != header.header_crc) return fail(ContainerError::HeaderCrcMismatch{});

  // Checked addition: a payload_len near 2^64 must not wrap round to the
  // buffer length and let the payload checks run past the buffer.
  const std::uint64_t header_total = 2 + std::uint64_t{header_len};
  const bool total_overflows = header.payload_len > std::numeric_limits<std::uint64_t>::max() - header_total;
  const std::uint64_t expected_total =
      total_overflows ? std::numeric_limits<std::uint64_t>::max() : header_total + header.payload_len;
  if (total_overflows || expected_total != length) {
    return fail(ContainerError::SizeMismatch{expected_total, static_cast<std::uint64_t>(length)});
  }

  const std::uint64_t payload_len = header.payload_len;
  // The payload opens with a 4-byte section length, so a shorter payload fails before it is read.
  if (payload_len < 4) return fail_end_of_data(4 - payload_len);
  const std::byte* payload = bytes + header_total;
  std::uint32_t section_len;
  std::memcpy(&section_len, payload, sizeof section_len);
  // The size check above puts the whole payload inside the buffer, and payload_len - 4 cannot wrap
  // after the check before.
  if (section_len > payload_len - 4) return fail_end_of_data(section_len - (payload_len - 4));

  // Spans the whole payload: section length, section, padding and tensor data.
  if (crc32(payload, payload_len) != header.payload_crc) return fail(ContainerError::PayloadCrcMismatch{});

  // Padding brings the data region to a multiple of 64 from the file start.
  const std::uint64_t padding = (64 - (std::uint64_t{header_len} + 6 + section_len) % 64) % 64;
  const std::uint64_t after_section = payload_len - 4 - section_len;
  if (padding > after_section) return fail_end_of_data(padding - after_section);
  // The data region runs from the end of the padding to the end of the payload, which is the end
  // of the buffer.
  const TensorDataRegion data_region{payload + 4 + section_len + padding, after_section - padding};

  // The lambda bounds the scope, so the tensor decode context is in place only while the section
  // is decoded.
  Decoded<DecodedModel> model = [&] {
    TensorDecodeContextScope context(data_region);
    SectionReader section_reader(payload + 4, section_len);
    return decode_section(section_reader);
  }();
  if (!model) return fail_decode(std::move(model).error());
  return std::move(model).value();
}

}  // namespace nuv
