#pragma once

#include <cstddef>
#include <span>

#include "model_container/network/titanet_tree.h"
#include "networks/custom_layers/titanet/attentive_pool_layer.h"
#include "networks/custom_layers/titanet/conv_asr_encoder.h"
#include "networks/custom_layers/titanet/mel_features.h"
#include "networks/loaded_model_kind.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/batch_norm_1d.h"
#include "tensor_engine/layers/conv1d/conv1d.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The speaker-embedding network: normalised log-mel features, an encoder of five
// blocks, attentive statistics pooling and a projection to 192 values. A view over the
// TitaNetTree of the loaded model, which must outlive it; it keeps nothing between
// calls. Its layer sizes are the network's own, not read from the model file.
class TitaNet {
 public:
  static constexpr LoadedModel kLoadedModel = LoadedModel::TitaNet;
  static constexpr std::size_t kMelFeatures = 80;
  static constexpr std::size_t kEncoderChannels = 3072;
  static constexpr std::size_t kEmbeddingSize = 192;

  // Fatal: absent block or sub-block records ("Params should exist"), an absent
  // residual record ("JasperBlock residual params should exist").
  explicit TitaNet(const TitaNetTree& tree);

  // The embedding of L frames of F bins, given as two planes [2, F, L] (real parts,
  // then imaginary parts): [1, 192] in the heap arena, not yet normalised. Every other
  // tensor of the step is back in its arena on return. Fatal: shapes of the tree that
  // do not fit the network, arenas too small for L frames.
  [[nodiscard]] Tensor forward(Arenas& arenas, std::span<const float> planes, std::size_t bins,
                               std::size_t frames) const;

 private:
  titanet::MelFeatures mel_features_;
  titanet::ConvAsrEncoder encoder_;
  titanet::AttentivePoolLayer pool_;
  BatchNorm1d pooling_norm_;
  Conv1d projection_;
};

}  // namespace nuv
