#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/network/lumeq_unet_tree.h"
#include "networks/custom_layers/common/analysis_heads.h"
#include "networks/custom_layers/common/attention_pool.h"
#include "networks/custom_layers/common/unet_encoder_stage.h"
#include "networks/loaded_model_kind.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/linear.h"
#include "tensor_engine/layers/max_pool_2d.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// One encoder stage with the 2 × 2 max pool after it.
struct UnetPooledStage {
  UnetEncoderStage stage;
  MaxPool2d pool;
};

// The stage's output and that output max-pooled, both in the heap arena.
struct PooledStageOutput {
  Tensor skip;
  Tensor pooled;
};

// Runs the entry's stage on `input` (consumed), then its pool on a view of the result.
[[nodiscard]] PooledStageOutput conv_block_max_pool_forward(const UnetPooledStage& entry, Arenas& arenas, Tensor input);

// The encoder half of a U-Net over the whole magnitude spectrogram [1, 1, T, F]: up
// to three stages of double convolution, each followed by 2 × 2 max pooling, a
// bottleneck double convolution, a linear projection of the frequency axis to width
// 1, and the two attention-pooling heads over time. Keeps nothing between calls.
// Views over the DecodedModel's tree, which outlives it.
class LumeqUnet {
 public:
  static constexpr LoadedModel kLoadedModel = LoadedModel::LumeqUnet;

  // Stage i (i < min(M, 3)) has min(B·2^i, 8B) channels, the bottleneck
  // min(B·2^M, 8B). Fatal: a stage record missing below M ("Expected encoder stage
  // params"); M above 3 ("LumeqUnet has at most 3 encoder stages": the projection
  // would read a width the stages never make); channel counts that overflow; the
  // heads' errors (see AttentionPool).
  LumeqUnet(const LumeqUnetConfig& config, const LumeqUnetParams& params);

  // input [1, 1, frames, F] (magnitudes, only read). Returns both head outputs, each
  // pooled over the T' frames the stages leave. Fatal: the layers' and arenas'
  // errors, among them a window too short for the stages' pools.
  [[nodiscard]] AnalysisHeads forward(Arenas& arenas, const Tensor& input) const;

  void reset() noexcept {}

  [[nodiscard]] std::size_t num_stages() const noexcept { return num_stages_; }
  [[nodiscard]] std::size_t projection_inputs() const noexcept { return projection_.in_features(); }

 private:
  AttentionPool head1_;
  AttentionPool head2_;
  LinearLayer projection_;
  std::size_t num_stages_;
  std::array<std::optional<UnetPooledStage>, kLumeqUnetStageSlots> stages_;
  UnetEncoderStage bottleneck_;
};

}  // namespace nuv
