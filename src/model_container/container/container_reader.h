#pragma once

#include <cstddef>
#include <cstdint>

#include "model_container/container/container_error.h"
#include "model_container/container/deserialization/expected.h"
#include "model_container/decoded_model.h"

namespace nuv {

inline constexpr std::uint32_t kContainerFormatVersion = 7;
inline constexpr std::size_t kContainerAlignment = 64;

// Checks a whole .nuvmodel file held in memory and decodes its metadata
// section. `bytes` must be 64-byte aligned and stay alive and unchanged as
// long as the result: the decoded tensors borrow its data region. Reads the
// buffer, never writes it; keeps no state between calls and may run on
// several threads at once. Throws FatalError only for a read nested inside a
// section decode on the same thread.
Expected<DecodedModel, ContainerError> deserialize_model_container(const std::byte* bytes, std::size_t length);

}  // namespace nuv
