#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "tensor_engine/tensor/ops/activation.h"

namespace nuv {

inline constexpr std::size_t kAttentionPoolHiddenSlots = 3;

// The settings of one attention-pooling head.
struct AttentionPoolConfig {
  // Output sizes of up to three hidden linear layers; an absent entry means no layer.
  std::array<std::optional<std::size_t>, kAttentionPoolHiddenSlots> hidden_sizes;
  Activation hidden_activation = Activation::Linear;
  Activation output_activation = Activation::Linear;
  float temperature = 1.0f;  // scores are divided by it before the softmax
};

}  // namespace nuv
