#pragma once

#include <cstddef>

#include "model_container/records/size_pair.h"

namespace nuv::deep_filter_net {

// The settings of the DeepFilterNet voice-activity head.
struct VadConfig {
  std::size_t spare_size = 0;    // read by no network
  std::size_t channels = 0;      // V, channels of the head's convolution blocks
  SizePair kernel{};             // [time, frequency]
  std::size_t extra_blocks = 0;  // blocks after input_block, 0 to 4 (checked when built)
  std::size_t lookahead = 0;

  bool operator==(const VadConfig&) const = default;
};

}  // namespace nuv::deep_filter_net
