#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/records/attention_pool_config.h"
#include "model_container/records/layer_norm_params.h"
#include "model_container/records/linear_params.h"

namespace nuv {

// One attention-pooling head. The file's `norm_weight` and `norm_bias` are held as the
// scale and shift of `norm`, so that the head's layer normalisation is built straight
// from it. Hidden layer i is required when the head's AttentionPoolConfig gives
// hidden size i.
struct AttentionPoolParams {
  LayerNormParams norm;  // norm_weight, norm_bias
  LinearParams score_projection;
  std::size_t spare_size = 0;  // read by no network
  std::array<std::optional<LinearParams>, kAttentionPoolHiddenSlots> hidden_layers;
  LinearParams output_projection;
};

}  // namespace nuv
