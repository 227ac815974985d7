#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/network/fast_enhancer_tree.h"
#include "networks/custom_layers/common/conv2d_norm_act.h"
#include "networks/custom_layers/common/conv2d_norm_act_pixelshuffle.h"
#include "networks/custom_layers/fast_enhancer/encoder.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// One decoder layer: a 1×1 convolution of the features and their skip (2C → C),
// then a convolution along frequency.
struct DecoderLayer {
  Conv2dNormAct conv1;
  Conv2dNormAct conv2;
};

// The convolutional decoder of the FastEnhancer: N_d layers, each fed the
// encoder's outputs from the deepest up as skips, a 1×1 merge with the next skip,
// and the output block predicting T complex filter taps for each of the F'·S bins.
class FastEnhancerDecoder {
 public:
  // Fatal: "Item should exist" for a missing layer j < N_d, an index error for N_d
  // above 8, and the blocks' own errors.
  FastEnhancerDecoder(const FastEnhancerConfig& config, const FastEnhancerDecoderParams& params);

  // z [1, C, 1, F'] consumed; the skips are only read. Returns the filter w
  // [1, 2·T, 1, F'·S] in the heap arena: channel c holds part c / T (0 real, 1
  // imaginary) of tap c mod T.
  // Fatal: "Unexpected shape" for z not of rank 4, "Iterator should have enough
  // items in it" when the skips run out (more decoder than encoder layers),
  // "Encoder output should exist" for an empty skip.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor z, const FastEnhancerSkips& skips,
                               std::size_t encoder_layers) const;

 private:
  Conv2dNormAct merge_;
  std::array<std::optional<DecoderLayer>, kFastEnhancerSlots> layers_;
  Conv2dNormActPixelShuffle output_;
  std::size_t layer_count_;
};

}  // namespace nuv
