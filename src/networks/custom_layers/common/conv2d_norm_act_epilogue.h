#pragma once

#include <cstddef>
#include <optional>

#include "tensor_engine/layers/batch_norm_2d.h"
#include "tensor_engine/layers/conv2d/conv2d.h"
#include "tensor_engine/tensor/ops/activation.h"

namespace nuv {

// The normalisation and activation that follow a convolution block's last convolution,
// folded into that convolution's store (Conv2dEpilogue) when the results are the same as
// running them after it: a batch normalisation whose scale and shift cover all
// `channels` of a rank-4 output (`rank` is the block input's, which the output keeps),
// then no activation, Linear or ReLU. Nothing (nullopt) when there is nothing to fold or
// it cannot be folded; the block then runs the steps itself, failing where they fail.
std::optional<Conv2dEpilogue> folded_norm_act(const std::optional<BatchNorm2d>& norm,
                                              std::optional<Activation> activation, std::size_t channels,
                                              std::size_t rank);

}  // namespace nuv
