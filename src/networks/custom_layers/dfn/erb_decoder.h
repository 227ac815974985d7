#pragma once

#include <array>
#include <cstddef>

#include "model_container/network/dfn_tree.h"
#include "model_container/records/size_pair.h"
#include "networks/custom_layers/common/conv2d_norm_act.h"
#include "networks/custom_layers/common/conv2d_norm_act_pixelshuffle.h"
#include "networks/custom_layers/dfn/squeezed_gru.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/ops/activation.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// What the ERB decoder is built from.
struct ErbDecoderSettings {
  std::size_t erb_bands = 0;       // E
  std::size_t channels = 0;        // C
  std::size_t embedding_size = 0;  // H
  std::size_t linear_groups = 0;   // G
  std::size_t gru_layers = 0;
  SizePair kernel{};  // (kt, kf) of level3, the up-sampling blocks and mask
  bool separable = false;
  Activation mask_activation = Activation::Sigmoid;
};

// The ERB decoder: a squeezed GRU widens the embedding to the coarsest encoder
// level, and three levels of skip connection and convolution climb back to E bands,
// the last through two frequency-doubling up-sampling blocks; the mask block turns
// the result into one gain per band. Views over the loaded model; keeps the GRU state.
class ErbDecoder {
 public:
  // Builds gru {H → H → E·C/4}, skip3, skip2, skip1, skip0, level3, level1, level2,
  // mask, in that order (the first missing record ends it with its fatal error).
  ErbDecoder(const ErbDecoderSettings& settings, const ErbDecoderParams& params);

  // embedding [1, T, H] and the encoder's levels e0..e3 are only read. Returns the
  // band gains m [1, 1, T, E] in the heap arena.
  // Fatal: "Unexpected input shape" when e3 is not of rank 4; levels whose shapes do
  // not add up (E not a multiple of 4).
  [[nodiscard]] Tensor forward(Arenas& arenas, const Tensor& embedding, const std::array<Tensor, 4>& levels);

  void reset() { gru_.reset(); }
  [[nodiscard]] const SqueezedGru& gru() const noexcept { return gru_; }

 private:
  SqueezedGru gru_;
  // Declared in build order.
  Conv2dNormAct skip3_;
  Conv2dNormAct skip2_;
  Conv2dNormAct skip1_;
  Conv2dNormAct skip0_;
  Conv2dNormAct level3_;
  Conv2dNormActPixelShuffle level1_;
  Conv2dNormActPixelShuffle level2_;
  Conv2dNormAct mask_;
};

}  // namespace nuv
