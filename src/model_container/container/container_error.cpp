/*
 * Renders a ContainerError as one line: the alternative's name, then its fields in parentheses,
 * with a Decode error's inner DecodeError described by its own describe overload.
 */
#include "model_container/container/container_error.h"

#include <type_traits>

namespace nuv {

std::string describe(const ContainerError& error) {
  return std::visit(
      [](const auto& kind) -> std::string {
        using K = std::decay_t<decltype(kind)>;
        if constexpr (std::is_same_v<K, ContainerError::Decode>) {
          return "Decode(" + describe(kind.error) + ")";
        } else if constexpr (std::is_same_v<K, ContainerError::BadMagic>) {
          return "BadMagic";
        } else if constexpr (std::is_same_v<K, ContainerError::UnsupportedVersion>) {
          return "UnsupportedVersion(" + std::to_string(kind.version) + ")";
        } else if constexpr (std::is_same_v<K, ContainerError::SizeMismatch>) {
          // Example: expected_total 130 with buffer_length 128 prints SizeMismatch(130, 128).
          return "SizeMismatch(" + std::to_string(kind.expected_total) + ", " + std::to_string(kind.buffer_length) +
                 ")";
        } else if constexpr (std::is_same_v<K, ContainerError::HeaderCrcMismatch>) {
          return "HeaderCrcMismatch";
        } else if constexpr (std::is_same_v<K, ContainerError::PayloadCrcMismatch>) {
          return "PayloadCrcMismatch";
        } else if constexpr (std::is_same_v<K, ContainerError::Unaligned>) {
          return "Unaligned(" + std::to_string(kind.required_alignment) + ")";
        } else {
          // Io is the only alternative the branches above leave, so an added alternative without
          // its own branch lands here and fails to compile unless it has a system_error field.
          return "Io(" + std::to_string(kind.system_error) + ")";
        }
      },
      error.kind);
}

}  // namespace nuv
