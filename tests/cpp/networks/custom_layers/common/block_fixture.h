#pragma once

// Parameter records of convolution blocks held as "file" memory for the block tests.

#include <cstddef>
#include <vector>

#include "model_container/records/batch_norm_2d_params.h"
#include "model_container/records/conv2d_params.h"
#include "tensor_engine/tensor/tensor.h"
#include "tensor_engine/test_values.h"

namespace nuv::testing {

// A weight [rows, cols] and an optional bias [rows].
struct HeldConv {
  std::size_t rows, cols;
  std::vector<float> weight, bias;
  HeldConv(std::size_t rows_, std::size_t cols_, bool with_bias, unsigned seed)
      : rows(rows_),
        cols(cols_),
        weight(uniform_values(rows_ * cols_, -0.5f, 0.5f, seed)),
        bias(with_bias ? uniform_values(rows_, -0.5f, 0.5f, seed + 1) : std::vector<float>{}) {}
  Conv2dParams params() {
    Conv2dParams p;
    p.weight = Tensor::borrow(weight.data(), weight.size(), {rows, cols});
    if (!bias.empty()) p.bias = Tensor::borrow(bias.data(), bias.size(), {rows});
    return p;
  }
};

// γ, β, μ, σ² of `channels` channels; σ² of channel 0 is 0.
struct HeldNorm {
  std::vector<float> gamma, beta, mean, var;
  explicit HeldNorm(std::size_t channels, unsigned seed)
      : gamma(uniform_values(channels, 0.5f, 1.5f, seed)),
        beta(uniform_values(channels, -0.5f, 0.5f, seed + 1)),
        mean(uniform_values(channels, -0.5f, 0.5f, seed + 2)),
        var(uniform_values(channels, 0.2f, 2.0f, seed + 3)) {
    if (channels > 0) var[0] = 0.0f;
  }
  BatchNorm2dParams params() {
    return {Tensor::borrow(gamma.data(), gamma.size(), {gamma.size()}),
            Tensor::borrow(beta.data(), beta.size(), {beta.size()}),
            Tensor::borrow(mean.data(), mean.size(), {mean.size()}),
            Tensor::borrow(var.data(), var.size(), {var.size()})};
  }
};

}  // namespace nuv::testing
