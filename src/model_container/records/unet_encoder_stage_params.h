#pragma once

#include "model_container/records/batch_norm_2d_params.h"
#include "model_container/records/conv2d_params.h"

namespace nuv {

// One stage of the U-Net analysis encoder (also its bottleneck).
struct UnetEncoderStageParams {
  Conv2dParams conv1;
  BatchNorm2dParams norm1;
  Conv2dParams conv2;
  BatchNorm2dParams norm2;
};

}  // namespace nuv
