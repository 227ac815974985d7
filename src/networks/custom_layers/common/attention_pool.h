#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/records/attention_pool_config.h"
#include "model_container/records/attention_pool_params.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/layer_norm.h"
#include "tensor_engine/layers/linear.h"
#include "tensor_engine/tensor/ops/activation.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The output head of the analysis networks: reduces a sequence of feature vectors
// [B, T, D] to one vector of O scores per batch row [B, O]. Every frame is layer
// normalised, scored (D → 1), the scores divided by the temperature and turned into
// attention weights by a softmax over time; the weighted mean of the normalised
// frames then passes up to three hidden layers (each followed by the hidden
// activation) and the output projection with its own activation.
//
// A view over the head's records of the loaded model, which must outlive it; owns no
// memory.
class AttentionPool {
 public:
  // Builds the head for inputs of D = `input_size` features and O = `output_size`
  // outputs. The hidden sizes present must form a prefix: a missing size before a
  // present one is "Expected layer config", a configured hidden layer without its
  // record "Expected params". A temperature that is not finite and above 0 would turn
  // every score into NaN or infinity, so it is refused too ("Attention pooling
  // temperature must be finite and above 0").
  AttentionPool(const AttentionPoolConfig& config, std::size_t input_size, std::size_t output_size,
                const AttentionPoolParams& params);

  // input [B, T, D], consumed. Returns [B, O] in the heap arena; the normalised
  // sequence and the scores live in the heap arena, the pooled vector in the stack
  // arena, and everything but the result is released before return. T = 0 pools to
  // zeros. Fatal: an input of another rank ("attention pooling needs a [batch, time,
  // features] input"), and the failures of the normalisation, the softmax, the linear
  // layers and the arenas.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor input) const;

  [[nodiscard]] std::size_t input_size() const noexcept { return layer_norm_.normalized_len; }
  [[nodiscard]] std::size_t output_size() const noexcept { return output_projection_.out_features(); }
  [[nodiscard]] std::size_t num_hidden() const noexcept { return num_hidden_; }
  [[nodiscard]] float temperature() const noexcept { return temperature_; }

 private:
  LinearLayer score_projection_;
  LayerNorm layer_norm_;
  LinearLayer output_projection_;
  std::size_t num_hidden_ = 0;
  std::array<std::optional<LinearLayer>, kAttentionPoolHiddenSlots> hidden_layers_;
  Activation hidden_activation_;
  float temperature_;
  Activation output_activation_;
};

}  // namespace nuv
