#pragma once

#include <optional>

#include "model_container/records/grouped_linear_params.h"
#include "model_container/records/gru_params.h"

namespace nuv {

// A squeezed GRU: grouped projection to the hidden width, the recurrent layers, and an
// optional grouped projection to the output width (used only when the block's
// settings give one).
struct SqueezedGruParams {
  GroupedLinearParams input_layer;
  GruParams gru;
  std::optional<GroupedLinearParams> output_layer;
};

}  // namespace nuv
