/*
 * Turns a DecodeError into one line that names the alternative and gives its stored fields in
 * parentheses.
 */
#include "model_container/container/deserialization/decode_error.h"

#include <type_traits>

namespace nuv {

namespace {

// Text for the width a varint marker announced; a value outside the three enumerators falls past
// the switch and gives "unknown".
std::string_view width_name(DecodeError::IntegerWidth width) {
  switch (width) {
    case DecodeError::IntegerWidth::Bits64:
      return "64 bits";
    case DecodeError::IntegerWidth::Bits128:
      return "128 bits";
    case DecodeError::IntegerWidth::Reserved:
      return "reserved";
  }
  return "unknown";
}

}  // namespace

std::string describe(const DecodeError& error) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, DecodeError::EndOfData>) {
          return "EndOfData(" + std::to_string(kind.missing_bytes) + ")";
        } else if constexpr (std::is_same_v<K, DecodeError::InvalidInteger>) {
          return "InvalidInteger(" + std::string(width_name(kind.announced_width)) + ")";
        } else if constexpr (std::is_same_v<K, DecodeError::UnexpectedVariant>) {
          // Example: a ModelMetadata index allowing 0..5 that found 9 prints
          // UnexpectedVariant(ModelMetadata, 0..5, 9).
          return "UnexpectedVariant(" + std::string(kind.type_name) + ", " + std::to_string(kind.allowed_min) + ".." +
                 std::to_string(kind.allowed_max) + ", " + std::to_string(kind.found) + ")";
        } else if constexpr (std::is_same_v<K, DecodeError::InvalidBool>) {
          return "InvalidBool(" + std::to_string(kind.found) + ")";
        } else if constexpr (std::is_same_v<K, DecodeError::InvalidUtf8>) {
          // std::to_string takes invalid_length as an integer, so it prints as a number, not as a
          // character.
          return "InvalidUtf8(" + std::to_string(kind.valid_up_to) + ", " + std::to_string(kind.invalid_length) + ")";
        } else if constexpr (std::is_same_v<K, DecodeError::InvalidDuration>) {
          return "InvalidDuration(" + std::to_string(kind.seconds) + ", " + std::to_string(kind.nanoseconds) + ")";
        } else if constexpr (std::is_same_v<K, DecodeError::TooLarge>) {
          return "TooLarge";
        } else {
          // Other is the last alternative left; its string_view message is copied into a
          // std::string so it can be concatenated.
          return "Other(" + std::string(kind.message) + ")";
        }
      },
      error.kind);
}

}  // namespace nuv
