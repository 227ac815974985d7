#pragma once

#include <cstddef>
#include <optional>

#include "model_container/records/size_pair.h"
#include "networks/custom_layers/common/conv2d_norm_act.h"
#include "networks/custom_layers/dfn/squeezed_gru.h"
#include "tensor_engine/tensor/ops/activation.h"

namespace nuv {

// The settings every convolution block of the DeepFilterNet family shares: "same"
// padding along frequency, batch normalisation, unit dilation; ReLU unless the
// owner names another activation.
inline Conv2dNormActConfig dfn_block_config(SizePair kernel, std::size_t in_channels, std::size_t out_channels,
                                            std::size_t fstride, bool pad_time, std::size_t lookahead, bool separable,
                                            std::optional<Activation> activation = Activation::ReLU) {
  Conv2dNormActConfig config;
  config.kernel_size = kernel;
  config.in_channels = in_channels;
  config.out_channels = out_channels;
  config.lookahead = lookahead;
  config.fstride = fstride;
  config.dilation = 1;
  config.activation = activation;
  config.pad_frequency = true;
  config.pad_time = pad_time;
  config.separable = separable;
  config.norm = true;
  return config;
}

// The settings every squeezed GRU of the family shares: batch first, ReLU after
// each projection, `groups` groups in both projections.
inline SqueezedGruConfig dfn_gru_config(std::size_t layers, std::size_t groups, std::size_t input_size,
                                        std::size_t hidden_size,
                                        std::optional<std::size_t> output_size = std::nullopt) {
  SqueezedGruConfig config;
  config.output_size = output_size;
  config.num_layers = layers;
  config.groups = groups;
  config.batch_first = true;
  config.linear_relu = true;
  config.input_size = input_size;
  config.hidden_size = hidden_size;
  return config;
}

}  // namespace nuv
