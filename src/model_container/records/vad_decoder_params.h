#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/records/conv2d_norm_act_params.h"
#include "model_container/records/linear_params.h"

namespace nuv {

inline constexpr std::size_t kVadDecoderExtraBlockSlots = 4;

// The DeepFilterNet voice-activity head. `block_count` is only what the file stored;
// the head takes its count from deep_filter_net::VadConfig, and extra block k is
// required when k is below that count.
struct VadDecoderParams {
  Conv2dNormActParams input_block;
  LinearParams feature_layer;  // over the feature axis, H to 1
  LinearParams channel_layer;  // over the channel axis, V to 1
  std::size_t block_count = 0;
  std::array<std::optional<Conv2dNormActParams>, kVadDecoderExtraBlockSlots> extra_blocks;
};

}  // namespace nuv
