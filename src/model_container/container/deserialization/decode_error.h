#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "model_container/container/deserialization/expected.h"

namespace nuv {

// A failure of the container's encoding rules. Every record decoder reports
// one of these; the container reader wraps it in ContainerError::Decode.
struct DecodeError {
  // Fewer bytes were left than the value needs.
  struct EndOfData {
    std::uint64_t missing_bytes;
    bool operator==(const EndOfData&) const = default;
  };
  // A varint marker that the field's width does not admit.
  enum class IntegerWidth : std::uint8_t { Bits64, Bits128, Reserved };
  struct InvalidInteger {
    IntegerWidth announced_width;
    bool operator==(const InvalidInteger&) const = default;
  };
  // An enumeration index or optional tag outside [allowed_min, allowed_max].
  struct UnexpectedVariant {
    std::string_view type_name;  // always a string literal
    std::uint32_t allowed_min;
    std::uint32_t allowed_max;
    std::uint32_t found;
    bool operator==(const UnexpectedVariant&) const = default;
  };
  struct InvalidBool {
    std::uint8_t found;
    bool operator==(const InvalidBool&) const = default;
  };
  // valid_up_to: bytes of the valid prefix; invalid_length: bytes of the
  // invalid sequence after it, 0 when the text ends inside a sequence.
  struct InvalidUtf8 {
    std::uint64_t valid_up_to;
    std::uint8_t invalid_length;
    bool operator==(const InvalidUtf8&) const = default;
  };
  // The nanosecond carry overflowed the seconds; both as stored.
  struct InvalidDuration {
    std::uint64_t seconds;
    std::uint32_t nanoseconds;
    bool operator==(const InvalidDuration&) const = default;
  };
  // An inline tensor announced 2^62 or more elements.
  struct TooLarge {
    bool operator==(const TooLarge&) const = default;
  };
  // A record's own check failed.
  struct Other {
    std::string_view message;  // always a string literal
    bool operator==(const Other&) const = default;
  };

  using Kind = std::variant<EndOfData, InvalidInteger, UnexpectedVariant, InvalidBool, InvalidUtf8, InvalidDuration,
                            TooLarge, Other>;
  Kind kind;

  bool operator==(const DecodeError&) const = default;
};

// The section reader's trailing-bytes check.
inline constexpr std::string_view kTrailingSectionBytesMessage = "Trailing bytes in model container section";

// Result of a record decoder.
template <class T>
using Decoded = Expected<T, DecodeError>;

// Shorthand for `return decode_failure(DecodeError::EndOfData{3});`.
template <class K>
Unexpected<DecodeError> decode_failure(K kind) {
  return Unexpected<DecodeError>{DecodeError{std::move(kind)}};
}

// A one-line description for diagnostics and test output.
std::string describe(const DecodeError& error);

}  // namespace nuv
