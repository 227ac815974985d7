#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "model_container/container/deserialization/decode_error.h"

namespace nuv {

// The failure of a container read.
struct ContainerError {
  // A size shortfall before or inside the header, the section length or the
  // padding, or any failure of decoding a header field or the section.
  struct Decode {
    DecodeError error;
    bool operator==(const Decode&) const = default;
  };
  struct BadMagic {
    bool operator==(const BadMagic&) const = default;
  };
  struct UnsupportedVersion {
    std::uint32_t version;
    bool operator==(const UnsupportedVersion&) const = default;
  };
  // 2 + header_len + payload_len differs from the buffer length. When that
  // sum does not fit 64 bits, expected_total is UINT64_MAX.
  struct SizeMismatch {
    std::uint64_t expected_total;
    std::uint64_t buffer_length;
    bool operator==(const SizeMismatch&) const = default;
  };
  struct HeaderCrcMismatch {
    bool operator==(const HeaderCrcMismatch&) const = default;
  };
  struct PayloadCrcMismatch {
    bool operator==(const PayloadCrcMismatch&) const = default;
  };
  struct Unaligned {
    std::uint32_t required_alignment;
    bool operator==(const Unaligned&) const = default;
  };
  // Never produced by the reader: the file loader's failure to open, inspect
  // or map the file, with the system's errno.
  struct Io {
    int system_error;
    bool operator==(const Io&) const = default;
  };

  using Kind = std::variant<Decode, BadMagic, UnsupportedVersion, SizeMismatch, HeaderCrcMismatch, PayloadCrcMismatch,
                            Unaligned, Io>;
  Kind kind;

  bool operator==(const ContainerError&) const = default;
};

std::string describe(const ContainerError& error);

}  // namespace nuv
