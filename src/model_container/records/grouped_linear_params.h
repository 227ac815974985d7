#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/records/linear_params.h"

namespace nuv {

inline constexpr std::size_t kGroupedLinearSlots = 8;

// A grouped linear layer of at most eight groups: group g's weight and bias in slot g.
// `groups` is only what the file stored; the layer takes its count from its settings.
struct GroupedLinearParams {
  std::size_t groups = 0;
  std::array<std::optional<LinearParams>, kGroupedLinearSlots> layers;
};

}  // namespace nuv
