#pragma once

#include <array>
#include <cstddef>

#include "model_container/records/conv2d_norm_act_params.h"
#include "model_container/records/grouped_linear_params.h"
#include "model_container/records/squeezed_gru_params.h"

namespace nuv {

inline constexpr std::size_t kDfnErbBlocks = 4;
inline constexpr std::size_t kDfnSpecBlocks = 2;

// The DeepFilterNet encoder.
struct DfnEncoderParams {
  std::array<Conv2dNormActParams, kDfnErbBlocks> erb_blocks;    // ERB path, in order
  std::array<Conv2dNormActParams, kDfnSpecBlocks> spec_blocks;  // complex-spectrum path, in order
  GroupedLinearParams spec_embedding;                           // projection of the spectrum path's flattened features
  SqueezedGruParams gru;
};

}  // namespace nuv
