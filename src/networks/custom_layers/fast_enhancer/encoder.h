#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/network/fast_enhancer_tree.h"
#include "networks/custom_layers/common/conv2d_norm_act.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The encoder's outputs: slot 0 the input convolution's, slot i + 1 encoder
// layer i's, each reduced to its first frame [1, C, 1, F']; slots past N_e + 1
// stay empty.
using FastEnhancerSkips = std::array<OptionalTensor, kFastEnhancerSlots + 1>;

// The convolutional encoder of the FastEnhancer: an input convolution that
// strides the frequency axis by S, then N_e convolutions whose first Q layers
// look a frames ahead. Views over the tree's records.
class FastEnhancerEncoder {
 public:
  // Fatal: "Params should exist" for a missing layer i < N_e, an index error for
  // N_e above 8, and the blocks' own errors.
  explicit FastEnhancerEncoder(const FastEnhancerConfig& config, const FastEnhancerEncoderParams& params);

  // x [1, 2, a + 1, F − 1], consumed. Every layer keeps the a + 1 frames; each
  // result is then cut to its first frame, the one a hops behind the newest.
  // Results with a look-ahead are stack copies (the full outputs go back to the
  // heap); without one they are the layers' heap outputs as they are.
  [[nodiscard]] FastEnhancerSkips forward(Arenas& arenas, Tensor x) const;

  [[nodiscard]] std::size_t layer_count() const noexcept { return layer_count_; }

 private:
  Conv2dNormAct input_;
  std::array<std::optional<Conv2dNormAct>, kFastEnhancerSlots> layers_;
  std::size_t layer_count_;
};

}  // namespace nuv
