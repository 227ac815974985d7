#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/records/batch_norm_1d_params.h"
#include "model_container/records/conv1d_params.h"
#include "model_container/records/linear_params.h"

namespace nuv {

// One sub-block of a speaker-encoder block: a depthwise convolution, a pointwise
// convolution to the block's C channels and their batch normalisation.
struct JasperConvBlockParams {
  Conv1dParams depthwise;
  Conv1dParams pointwise;
  BatchNorm1dParams norm;
};

// The residual path of a block: a kernel-1 convolution of the block's input to C
// channels and its batch normalisation.
struct JasperResidualParams {
  Conv1dParams conv;
  BatchNorm1dParams norm;
};

// One encoder block: up to three sub-blocks (one per repeat the network gives the
// block), the squeeze-and-excite layers C → C/8 → C, and an optional residual path.
// Which slots must be present is the network's business, checked when it is built.
struct JasperBlockParams {
  std::size_t spare_size = 0;  // read by no network
  std::array<std::optional<JasperConvBlockParams>, 3> conv_blocks;
  LinearParams se_linear1;
  LinearParams se_linear2;
  std::optional<JasperResidualParams> residual;
};

}  // namespace nuv
