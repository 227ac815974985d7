#pragma once

#include "model_container/metadata/stft_config.h"
#include "model_container/network/dfn_vad_tree.h"
#include "networks/custom_layers/dfn/dfn_encoder.h"
#include "networks/custom_layers/dfn/dfn_geometry.h"
#include "networks/custom_layers/dfn/erb_features.h"
#include "networks/custom_layers/dfn/vad_decoder.h"
#include "networks/loaded_model_kind.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The voice-activity network: the DeepFilterNet encoder followed by its voice-activity
// head, without the enhancement decoders. Views over the DecodedModel's tree; keeps
// only the encoder's GRU state between steps.
class DfnVad {
 public:
  static constexpr LoadedModel kLoadedModel = LoadedModel::DfnVad;

  // Builds the encoder, then the head (their records' fatal errors, in that order),
  // then the geometry of the window and the filterbank, which must fit `transform`
  // (see dfn_geometry).
  DfnVad(const DfnVadConfig& config, const DfnVadParams& params, const StftConfig& transform);

  // window [1, 2, F, L], only read. Returns the speech probability of the step: the
  // first of the head's output frames. Advances the encoder's GRU by one step; every
  // temporary is released before return. Fatal: a window of another shape, an empty
  // head output, and the stages' own errors.
  [[nodiscard]] float forward(Arenas& arenas, const Tensor& window);

  // Zero-fills the encoder's GRU state in place (when it exists).
  void reset() { encoder_.reset(); }

  [[nodiscard]] const DfnGeometry& geometry() const noexcept { return geometry_; }
  [[nodiscard]] const DfnEncoder& encoder() const noexcept { return encoder_; }

 private:
  DfnEncoder encoder_;
  VadDecoder vad_decoder_;
  DfnGeometry geometry_;
  ErbFeatures features_;
};

}  // namespace nuv
