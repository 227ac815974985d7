#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/records/gru_layer_params.h"

namespace nuv {

inline constexpr std::size_t kGruLayerSlots = 4;

// A GRU of up to four layers: layer l in slot l. `num_layers` is only what the file
// stored; networks take the layer count from their own settings.
struct GruParams {
  std::size_t num_layers = 0;
  std::array<std::optional<GruLayerParams>, kGruLayerSlots> layers;
};

}  // namespace nuv
