/*
 * Builds an attention-pooling head from its config and records, then runs it: layer norm over
 * features, a one-wide score projection, temperature-scaled softmax weights, a weighted sum over
 * frames, and a chain of hidden linear layers ending in the output projection. The constructor
 * fixes the hidden layer count and widths once; forward only reads them and never changes the
 * object.
 */
#include "networks/custom_layers/common/attention_pool.h"

#include <cmath>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/ops/softmax.h"
#include "tensor_engine/tensor/ops/view.h"

namespace nuv {

namespace {

// Counts present sizes anywhere in the array, so {8, none, 4} gives 2, and hidden_width then fails
// at k = 1 with "Expected layer config".
std::size_t count_hidden(const AttentionPoolConfig& config) {
  std::size_t n = 0;
  for (const auto& size : config.hidden_sizes) n += size.has_value() ? 1 : 0;
  return n;
}

// The width of hidden layer k's output, k < n: the present sizes form a prefix.
std::size_t hidden_width(const AttentionPoolConfig& config, std::size_t k) {
  const auto& size = config.hidden_sizes[k];
  if (!size) fatal("Expected layer config");
  return *size;
}

// The negated comparison refuses 0 and negative values; NaN and infinities are already caught by
// isfinite.
float checked_temperature(float temperature) {
  if (!std::isfinite(temperature) || !(temperature > 0.0f)) {
    fatal("Attention pooling temperature must be finite and above 0");
  }
  return temperature;
}

}  // namespace

AttentionPool::AttentionPool(const AttentionPoolConfig& config, std::size_t input_size, std::size_t output_size,
                             const AttentionPoolParams& params)
    : score_projection_(params.score_projection, input_size, 1),
      layer_norm_(LayerNorm::create(std::span<const std::size_t>(&input_size, 1), params.norm, 1e-5f)),
      output_projection_(params.output_projection, input_size, output_size),
      num_hidden_(count_hidden(config)),
      hidden_activation_(config.hidden_activation),
      temperature_(checked_temperature(config.temperature)),
      output_activation_(config.output_activation) {
  std::size_t width = input_size;
  for (std::size_t k = 0; k < num_hidden_; ++k) {
    // Each layer maps the previous width to its own: D = 64 with sizes {32, 16} builds 64→32, then
    // 32→16.
    const std::size_t out = hidden_width(config, k);
    if (!params.hidden_layers[k]) fatal("Expected params");
    hidden_layers_[k].emplace(*params.hidden_layers[k], width, out);
    width = out;
  }
  // Rebuilt from the last hidden width, so with sizes {32, 16} the output projection takes 16
  // inputs; the initializer's instance took D.
  output_projection_ = LinearLayer(params.output_projection, width, output_size);
}

Tensor AttentionPool::forward(Arenas& arenas, Tensor input) const {
  if (input.rank() != 3) fatal("attention pooling needs a [batch, time, features] input");
  Tensor xn = layer_norm_.forward(arenas, std::move(input));
  const std::size_t batch = xn.extent(0);
  const std::size_t frames = xn.extent(1);
  const std::size_t width = xn.extent(2);

  Tensor scores = score_projection_.forward(arenas, xn.view());
  squeeze(scores, -1);
  float* s = scores.data();
  const std::size_t score_count = batch * frames;
  // Divides all B·T scores before the softmax; a temperature of 2 halves every score and flattens
  // the weights.
  for (std::size_t i = 0; i < score_count; ++i) s[i] = s[i] / temperature_;
  softmax(scores);

  Tensor pooled = arenas.stack().alloc({batch, width});
  const float* x = xn.data();
  float* p = pooled.data();
  for (std::size_t b = 0; b < batch; ++b) {
    float* row = p + b * width;
    for (std::size_t d = 0; d < width; ++d) row[d] = 0.0f;
    for (std::size_t t = 0; t < frames; ++t) {
      const float a = s[b * frames + t];
      const float* frame = x + (b * frames + t) * width;
      for (std::size_t d = 0; d < width; ++d) row[d] += a * frame[d];
    }
  }

  Tensor y = std::move(pooled);
  for (std::size_t k = 0; k < num_hidden_; ++k) {
    if (!hidden_layers_[k]) fatal("Expected hidden layer");
    y = hidden_layers_[k]->forward(arenas, std::move(y));
    apply_activation(y, hidden_activation_);
  }
  y = output_projection_.forward(arenas, std::move(y));
  apply_activation(y, output_activation_);
  scores.release();
  xn.release();
  return y;
}

}  // namespace nuv
