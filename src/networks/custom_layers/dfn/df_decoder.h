#pragma once

#include <cstddef>

#include "model_container/network/dfn_tree.h"
#include "networks/custom_layers/common/conv2d_norm_act.h"
#include "networks/custom_layers/dfn/grouped_linear.h"
#include "networks/custom_layers/dfn/squeezed_gru.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/ops/activation.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// What the deep-filter decoder is built from.
struct DfDecoderSettings {
  std::size_t filter_bins = 0;     // K
  std::size_t window_frames = 0;   // L: taps of the deep filter
  std::size_t channels = 0;        // C
  std::size_t embedding_size = 0;  // H
  std::size_t linear_groups = 0;   // G
  std::size_t gru_layers = 0;
  bool separable = false;
  Activation activation = Activation::Tanh;  // of the coefficients: Tanh or Linear
};

// The DF decoder: predicts, for each of the K low bins, L complex deep-filter
// coefficients from the embedding (through a squeezed GRU and a grouped projection)
// plus a skip path from the encoder's first spectrum block. Views over the loaded
// model; keeps the GRU state.
class DfDecoder {
 public:
  // Builds skip {(1,1), C → 2L}, then the GRU {H → H}, then coef_layer {H → K·2L}.
  DfDecoder(const DfDecoderSettings& settings, const DfDecoderParams& params);

  // embedding [b, t, H] and c0 [1, C, t, K] are only read. Returns the coefficients
  // W [b, 2, K, L] in the stack arena (channel 0 real, 1 imaginary, tap j along the
  // last axis); the caller releases it in stack order.
  // Fatal: "Unexpected input shape {shape}" for an embedding of rank below 2;
  // "Unsupported activation {name} in DfDecoder" for an activation other than Tanh
  // or Linear.
  [[nodiscard]] Tensor forward(Arenas& arenas, const Tensor& embedding, const Tensor& c0);

  void reset() { gru_.reset(); }
  [[nodiscard]] const SqueezedGru& gru() const noexcept { return gru_; }

 private:
  Conv2dNormAct skip_;
  SqueezedGru gru_;
  GroupedLinear coef_layer_;
  std::size_t filter_bins_;
  std::size_t coef_channels_;  // 2L
  Activation activation_;
};

}  // namespace nuv
