#pragma once

#include <array>
#include <cstddef>

#include "model_container/network/sorvant_crnn_tree.h"
#include "networks/custom_layers/common/analysis_heads.h"
#include "networks/custom_layers/common/attention_pool.h"
#include "networks/custom_layers/sorvant_crnn/spectrogram_segmenter.h"
#include "networks/loaded_model_kind.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/adaptive_max_pool_2d.h"
#include "tensor_engine/layers/batch_norm_2d.h"
#include "tensor_engine/layers/conv2d/conv2d.h"
#include "tensor_engine/layers/gru.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The segment-wise convolutional-recurrent analysis network. The magnitude
// spectrogram is cut into segments of L frames (frequency × time); six convolutions
// with batch normalisation, ReLU and three adaptive max pools reduce each segment to
// one feature vector of g = P3f · C3 values (channel-major); a GRU runs over the
// segments and the two attention-pooling heads pool over them.
//
// Views over the DecodedModel's tree, which outlives the network. The GRU's hidden
// state is the only memory kept between calls, and it is zeroed at the start of
// every call, so an analysis never depends on an earlier one.
class SorvantCrnn {
 public:
  static constexpr LoadedModel kLoadedModel = LoadedModel::SorvantCrnn;

  // Builds the layers of the tree's settings. Fatal: the GRU's record errors
  // ("GruParams missing layer parameters", the two missing-bias messages, more than
  // four layers) and the heads' (see AttentionPool).
  SorvantCrnn(const SorvantCrnnConfig& config, const SorvantCrnnParams& params);

  // input [1, 1, frames, F] (magnitudes, contiguous, only read). Returns both head
  // outputs. The segment table is the only tensor that lives across the segment
  // loop; every segment's tensors are released before the next begins. Fatal: see
  // SpectrogramSegmenter::segment_count, a segment whose features do not have g
  // values, and the layers' and arenas' errors.
  [[nodiscard]] AnalysisHeads forward(Arenas& arenas, const Tensor& input);

  // Zero-fills the GRU's kept state in place (when it exists).
  void reset() { zero_state(gru_state_); }

  [[nodiscard]] const SpectrogramSegmenter& segmenter() const noexcept { return segmenter_; }
  [[nodiscard]] std::size_t gru_input_size() const noexcept { return gru_input_size_; }
  [[nodiscard]] const OptionalTensor& gru_state() const noexcept { return gru_state_; }

 private:
  // One segment [1, 1, F, L], consumed, to its feature vector [1, C3, P3f, 1].
  [[nodiscard]] Tensor segment_features(Arenas& arenas, Tensor segment) const;

  OptionalTensor gru_state_;
  Gru gru_;
  std::array<AdaptiveMaxPool2d, 3> pools_;
  std::array<BatchNorm2d, kSorvantCrnnConvLayers> norms_;
  std::array<Conv2d, kSorvantCrnnConvLayers> convs_;
  AttentionPool head1_;
  AttentionPool head2_;
  SpectrogramSegmenter segmenter_;
  std::size_t gru_input_size_;
};

}  // namespace nuv
