#pragma once

#include <cstddef>

#include "model_container/records/batch_norm_1d_params.h"
#include "model_container/records/conv1d_params.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/batch_norm_1d.h"
#include "tensor_engine/layers/conv1d/conv1d.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv::titanet {

// Attentive statistics pooling: an attention over time, computed from every frame
// together with the utterance's global mean and deviation per channel, weights the
// mean and deviation that summarise the sequence.
class AttentivePoolLayer {
 public:
  static constexpr float kEps = 1e-10f;

  // `channels` C (3072): attention_conv1 3C → 128, its normalisation (eps 1e-5),
  // attention_conv2 128 → C, all kernel 1.
  AttentivePoolLayer(const Conv1dParams& conv1, const BatchNorm1dParams& norm, const Conv1dParams& conv2,
                     std::size_t channels);

  // x [B, C, L] → [B, 2C, 1] in the heap arena: the attention-weighted means of the C
  // channels, then their weighted deviations. Consumes x; the concatenated input of the
  // attention lives in the stack arena for the call.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor x) const;

 private:
  Conv1d conv1_;
  BatchNorm1d norm_;
  Conv1d conv2_;
};

}  // namespace nuv::titanet
