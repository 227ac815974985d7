#pragma once

#include <cstddef>
#include <memory>
#include <vector>

#include "model_container/records/batch_norm_2d_params.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Inference-time batch normalisation of an [N, C, H, W] tensor, a view over a
// BatchNorm2dParams record of the loaded model (which must outlive it). Channel c is
// scaled and shifted by
//   scale = (1 / sqrt(σ²[c] + eps)) · γ[c],   shift = β[c] − μ[c] · scale,
// each operation rounded to single precision in that order, and every element becomes
// x · scale + shift (a product, then a separate sum). Element c of each vector is read
// through the vector's own last stride. Scale and shift are derived once, when the layer
// is built, for every channel all four vectors hold; the record stays as the file has it.
class BatchNorm2d {
 public:
  // Copies share the derived values (a copy neither allocates nor throws).
  BatchNorm2d(const BatchNorm2dParams& params, std::size_t num_features, float eps = 1e-5f)
      : BatchNorm2d(params.weight, params.bias, params.running_mean, params.running_var, num_features, eps) {}
  // Over the four vectors of another record of the same layout, which must outlive it.
  BatchNorm2d(const Tensor& weight, const Tensor& bias, const Tensor& running_mean, const Tensor& running_var,
              std::size_t num_features, float eps);

  // A new contiguous heap tensor of the input's shape; the input is consumed after the
  // output is complete (they never share storage).
  // Fatal: a rank other than 4 (index error); a non-contiguous input, before anything is
  // allocated; channel c missing from running_mean, running_var, weight or bias (in that
  // order, an index error once channel c is reached; earlier channels may be written).
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor input) const;

  // The same normalisation over a tensor in place, for owners whose input is their own
  // intermediate (same results as forward, same failures).
  void forward_in_place(Tensor& tensor) const;

  // The derived (scale, shift) pairs of channels 0 … channels − 1, interleaved, for an owner
  // that applies them itself; nullptr when a parameter vector lacks one of those channels
  // (forward would fail there).
  [[nodiscard]] const float* scale_shift(std::size_t channels) const noexcept {
    return channels <= derived_->size() / 2 ? derived_->data() : nullptr;
  }

  [[nodiscard]] std::size_t num_features() const noexcept { return num_features_; }
  [[nodiscard]] float eps() const noexcept { return eps_; }

 private:
  // Normalises `source` into `destination` (both contiguous [N, C, H, W], possibly the same).
  void normalise(const Tensor& source, Tensor& destination) const;

  const Tensor* weight_;
  const Tensor* bias_;
  const Tensor* running_mean_;
  const Tensor* running_var_;
  std::size_t num_features_;  // the channel count the layer was built for; not read by the forward step
  float eps_;
  // Scale and shift of channels 0 … C' − 1, interleaved (scale, shift), where C' is the
  // number of leading channels present in all four vectors.
  std::shared_ptr<const std::vector<float>> derived_;
};

}  // namespace nuv
