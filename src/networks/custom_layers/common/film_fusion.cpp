/*
 * Applies FiLM speaker conditioning. The speaker embedding passes through film_hidden, an in-place
 * SiLU and film_out, which gives g with a gain half and a shift half per row. Row b of g then
 * scales and shifts every frame of batch b of the features into a fresh contiguous heap tensor.
 */
#include "networks/custom_layers/common/film_fusion.h"

#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/ops/math.h"
#include "tensor_engine/tensor/ops/strided_rows.h"

namespace nuv {

Tensor FilmFusion::forward(Arenas& arenas, Tensor speaker, Tensor features) const {
  if (features.rank() < 2) fatal("Unexpected input shape: FiLM features need a batch and a time axis");
  Tensor hidden = film_hidden_.forward(arenas, std::move(speaker));
  silu_in_place(hidden);
  Tensor g = film_out_.forward(arenas, std::move(hidden));  // [R, 2D]

  // Speaker row b conditions batch b. Rows beyond B are computed but never read. Features wider
  // than D contribute only their first D entries.
  const std::size_t batch = features.extent(0);
  const std::size_t frames = features.extent(1);
  const std::size_t d = feature_size_;
  if (g.rank() != 2 || g.extent(0) < batch || g.extent(1) < 2 * d)
    fatal("FiLM conditioning has fewer rows than the batch");
  if (features.rank() != 3 || features.extent(2) < d) fatal("FiLM features are narrower than the modulated width");
  check_reach(features);

  Tensor y = arenas.heap().alloc_tensor({batch, frames, d});
  const float* gain = g.data();
  const float* x = features.data();
  float* out = y.data();
  const auto g_row = static_cast<std::size_t>(g.stride(0));
  const auto x_batch = static_cast<std::size_t>(features.stride(0));
  const auto x_frame = static_cast<std::size_t>(features.stride(1));
  const auto x_feature = static_cast<std::size_t>(features.stride(2));
  for (std::size_t b = 0; b < batch; ++b) {
    for (std::size_t t = 0; t < frames; ++t) {
      for (std::size_t i = 0; i < d; ++i) {
        // The gain is offset by one, so a zero gain leaves the feature unscaled. For example, g[b,
        // i] = 0.5, x = 2 and g[b, D + i] = −1 give 1.5 · 2 − 1 = 2.
        const float scale = gain[b * g_row + i] + 1.0f;
        const float scaled = scale * x[b * x_batch + t * x_frame + i * x_feature];
        // The output is written contiguously as [B, T, D], whatever the input strides were.
        out[(b * frames + t) * d + i] = scaled + gain[b * g_row + d + i];
      }
    }
  }
  g.release();
  features.release();
  return y;
}

}  // namespace nuv
