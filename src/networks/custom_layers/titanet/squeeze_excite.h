#pragma once

#include <cstddef>

#include "model_container/records/linear_params.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/linear.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv::titanet {

// Channel gating of a block's output: each channel is scaled by a gate computed from
// the means of all channels over time.
class SqueezeExcite {
 public:
  // `channels` C and the reduced width C / reduction; a zero reduction is fatal
  // ("attempt to divide by zero").
  SqueezeExcite(const LinearParams& reduce, const LinearParams& expand, std::size_t channels, std::size_t reduction);

  // x [1, C, L] → y[c, t] = x[c, t] · g[c] in a new heap tensor, where
  // g = Sigmoid(expand(ReLU(reduce(mean over time of x)))). Consumes x.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor x) const;

 private:
  LinearLayer reduce_;
  LinearLayer expand_;
};

}  // namespace nuv::titanet
