#pragma once

#include <cstddef>

#include "model_container/records/batch_norm_1d_params.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/batch_norm_2d.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Inference-time batch normalisation of [N, C] features (channels on the last axis) or
// [N, C, L] sequences (channels on the middle axis), a view over a BatchNorm1dParams
// record of the loaded model (which must outlive it). Channel c is scaled and shifted as
// BatchNorm2d does it:
//   scale = (1 / sqrt(σ²[c] + eps)) · γ[c],   shift = β[c] − μ[c] · scale,
// and every element of the channel becomes x · scale + shift.
class BatchNorm1d {
 public:
  BatchNorm1d(const BatchNorm1dParams& params, std::size_t num_features, float eps = 1e-5f) noexcept
      : planes_(params.weight, params.bias, params.running_mean, params.running_var, num_features, eps) {}

  // A new contiguous heap tensor of the input's shape; consumes the input.
  // Fatal: a rank other than 2 or 3 ("internal error: entered unreachable code: input rank
  // is checked above"), a non-contiguous input (both before anything is allocated); a
  // parameter vector without channel c (index error).
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor input) const;

  [[nodiscard]] std::size_t num_features() const noexcept { return planes_.num_features(); }
  [[nodiscard]] float eps() const noexcept { return planes_.eps(); }

 private:
  BatchNorm2d planes_;  // the same normalisation over [N, C, 1, L]
};

}  // namespace nuv
