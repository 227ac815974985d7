#pragma once

#include <optional>

#include "model_container/records/batch_norm_2d_params.h"
#include "model_container/records/conv2d_params.h"

namespace nuv {

// The parameters of a convolution block. The block's settings, not the presence of
// `separable` or `norm`, decide whether they are used.
struct Conv2dNormActParams {
  Conv2dParams conv;
  std::optional<Conv2dParams> separable;  // the 1x1 convolution of a separable block
  std::optional<BatchNorm2dParams> norm;
};

}  // namespace nuv
