#pragma once

#include <array>
#include <cstddef>

#include "model_container/records/dfn_encoder_params.h"
#include "model_container/records/size_pair.h"
#include "networks/custom_layers/common/conv2d_norm_act.h"
#include "networks/custom_layers/dfn/grouped_linear.h"
#include "networks/custom_layers/dfn/squeezed_gru.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// What the DeepFilterNet encoder is built from (E, K, C, the two kernels, G, H, its
// GRU layers, the input look-ahead and the separable flag).
struct DfnEncoderSettings {
  std::size_t erb_bands = 0;       // E
  std::size_t filter_bins = 0;     // K
  std::size_t channels = 0;        // C
  SizePair input_kernel{};         // (kti, kfi) of the two input convolutions
  SizePair kernel{};               // (kt, kf) of the other blocks
  std::size_t linear_groups = 0;   // G
  std::size_t embedding_size = 0;  // H
  std::size_t gru_layers = 0;
  std::size_t input_lookahead = 0;
  bool separable = false;
};

// The encoder's results, all heap tensors owned by the caller.
struct DfnEncoderOutput {
  std::array<Tensor, 4> erb_outputs;  // e0..e3: [1, C, T', E], [.., E1], [.., E2], [.., E3]
  Tensor embedding;                   // [1, T', H]
  Tensor spec_output;                 // c0: [1, C, T', K]
};

// The DeepFilterNet encoder, shared by the enhancer and the voice-activity network:
// four convolution blocks over the ERB features, two over the low-band complex
// spectrum, a grouped projection of the spectrum path and a squeezed GRU over both.
// Views over the loaded model; keeps only the GRU's hidden state.
class DfnEncoder {
 public:
  // Builds erb_blocks[0..3], spec_blocks[0..1], spec_embedding {K·C/2 → E·C/4, G},
  // then the GRU {2·(E·C/4) → H, no output projection}; the first missing record
  // ends it with its fatal error.
  DfnEncoder(const DfnEncoderSettings& settings, const DfnEncoderParams& params);

  // erb [1, 1, T, E] and spec [1, 2, T, K], both consumed. Advances the GRU state by
  // the output frames. Scratch comes from the stack arena and is back on return.
  [[nodiscard]] DfnEncoderOutput forward(Arenas& arenas, Tensor erb, Tensor spec);

  // Zero-fills the GRU state in place (when it exists).
  void reset() { gru_.reset(); }
  [[nodiscard]] const SqueezedGru& gru() const noexcept { return gru_; }

 private:
  std::array<Conv2dNormAct, 4> erb_blocks_;
  std::array<Conv2dNormAct, 2> spec_blocks_;
  GroupedLinear spec_embedding_;
  SqueezedGru gru_;
};

}  // namespace nuv
