#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/container/deserialization/section_reader.h"

namespace nuv {

// Two sizes stored with analysis models; kept, read by nothing.
struct StreamingConfig {
  std::array<std::size_t, 2> sizes{};

  bool operator==(const StreamingConfig&) const = default;
};

Decoded<std::optional<StreamingConfig>> decode_optional_streaming_config(SectionReader& reader);

}  // namespace nuv
