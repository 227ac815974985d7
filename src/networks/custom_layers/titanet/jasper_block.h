#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/records/jasper_block_params.h"
#include "networks/custom_layers/titanet/squeeze_excite.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/batch_norm_1d.h"
#include "tensor_engine/layers/conv1d/conv1d.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv::titanet {

// The fixed shape of one encoder block.
struct JasperBlockConfig {
  std::size_t in_channels = 0;
  std::size_t out_channels = 0;  // C
  std::size_t repeat = 1;        // sub-blocks run, at most 3
  std::size_t kernel_size = 1;
  std::size_t dilation = 1;
  std::size_t se_reduction = 8;
  bool residual = false;
};

// Depthwise convolution over the I input channels (length kept), pointwise convolution
// to C channels, batch normalisation (eps 1e-3).
class JasperConvBlock {
 public:
  JasperConvBlock(const JasperConvBlockParams& params, std::size_t in_channels, const JasperBlockConfig& config);

  // [1, I, L] → [1, C, L] in the heap arena; consumes x.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor x) const;

 private:
  Conv1d depthwise_;
  Conv1d pointwise_;
  BatchNorm1d norm_;
};

// The residual path: kernel-1 convolution of the block's input to C channels, batch
// normalisation (eps 1e-3).
class JasperResidual {
 public:
  JasperResidual(const JasperResidualParams& params, const JasperBlockConfig& config);

  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor x) const;

 private:
  Conv1d conv_;
  BatchNorm1d norm_;
};

// One encoder block: `repeat` sub-blocks with a ReLU between them, squeeze-and-excite,
// the residual path when the block has one, and a final ReLU.
class JasperBlock {
 public:
  // Fatal: a sub-block record missing below `repeat` ("Params should exist"), a missing
  // residual record when the block has a residual path ("JasperBlock residual params
  // should exist"), a zero se_reduction ("attempt to divide by zero").
  JasperBlock(const JasperBlockParams& params, const JasperBlockConfig& config);

  // x [1, I, L] → [1, C, L] in the heap arena; consumes x. The residual input is a
  // stack copy of x, given back before the call returns.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor x) const;

  [[nodiscard]] const JasperBlockConfig& config() const noexcept { return config_; }

 private:
  JasperBlockConfig config_;
  std::array<std::optional<JasperConvBlock>, 3> conv_blocks_;
  SqueezeExcite squeeze_excite_;
  std::optional<JasperResidual> residual_;
};

}  // namespace nuv::titanet
