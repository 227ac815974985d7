#pragma once

#include <cstddef>
#include <optional>

#include "model_container/metadata/stft_config.h"
#include "model_container/network/dfn_tree.h"
#include "networks/custom_layers/common/film_fusion.h"
#include "networks/custom_layers/dfn/df_decoder.h"
#include "networks/custom_layers/dfn/dfn_encoder.h"
#include "networks/custom_layers/dfn/dfn_geometry.h"
#include "networks/custom_layers/dfn/erb_decoder.h"
#include "networks/custom_layers/dfn/erb_features.h"
#include "networks/custom_layers/dfn/erb_mask.h"
#include "networks/custom_layers/dfn/vad_decoder.h"
#include "networks/loaded_model_kind.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// One step of the enhancer: the enhanced frame and, with a voice-activity head, its
// probabilities.
struct DfnOutput {
  Tensor spectrum;     // [1, 2, F, 1] in the heap arena
  OptionalTensor vad;  // [1, T'] in the heap arena; absent without a head
};

// The DeepFilterNet speech enhancer: an encoder over ERB-band features and the
// low-band complex spectrum, an ERB decoder predicting one gain per band, a DF decoder
// predicting complex deep-filter coefficients for the K low bins, and optionally a
// voice-activity head and speaker conditioning (FiLM). Every layer is a view over the
// DecodedModel's tree, which must outlive the network; between steps it keeps only
// the hidden states of its three squeezed GRUs, in the runner's state arena.
class DeepFilterNet {
 public:
  static constexpr LoadedModel kLoadedModel = LoadedModel::Dfn;

  // Builds, in this order (the first failure is fatal and ends it): the encoder; the
  // up-sampling kind ("not implemented: Transposed upsampling convolution not
  // supported yet"); the ERB decoder; the DF decoder; the voice-activity head when
  // `vad` is set ("Expected VAD decoder params"); the FiLM stage when `speaker_fusion`
  // is set ("Expected conditioner params"); then the geometry of the window and the
  // two filterbanks, which must fit `transform` (see dfn_geometry), and a FiLM
  // feature width equal to H.
  DeepFilterNet(const DfnConfig& config, const DfnParams& params, const StftConfig& transform);

  // window [1, 2, F, L] (channel 0 real, 1 imaginary; frame L − 1 the newest; any
  // strides) is only read; `speaker` [R, S] is consumed (without FiLM it changes
  // nothing). Enhances frame L − A − 1 and advances the three GRU states by one step.
  // Every temporary lives in the arenas and is released before return, except the
  // returned tensors. Fatal: a window of another shape, and the stages' own errors.
  [[nodiscard]] DfnOutput forward(Arenas& arenas, const Tensor& window, OptionalTensor speaker = std::nullopt);

  // Zero-fills the three kept GRU states in place (those that exist).
  void reset();

  // S, the width of the speaker embedding FiLM takes; none without FiLM.
  [[nodiscard]] std::optional<std::size_t> speaker_embedding_size() const noexcept;
  [[nodiscard]] bool has_vad_head() const noexcept { return vad_decoder_.has_value(); }
  [[nodiscard]] const DfnGeometry& geometry() const noexcept { return geometry_; }
  [[nodiscard]] const DfnEncoder& encoder() const noexcept { return encoder_; }
  [[nodiscard]] const ErbDecoder& erb_decoder() const noexcept { return erb_decoder_; }
  [[nodiscard]] const DfDecoder& df_decoder() const noexcept { return df_decoder_; }

 private:
  // Declared in build order.
  DfnEncoder encoder_;
  ErbDecoder erb_decoder_;
  DfDecoder df_decoder_;
  std::optional<VadDecoder> vad_decoder_;
  std::optional<FilmFusion> film_;
  DfnGeometry geometry_;
  ErbFeatures features_;
  ErbMask mask_;
  std::size_t embedding_size_;  // H
};

}  // namespace nuv
