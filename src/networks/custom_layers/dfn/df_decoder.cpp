/*
 * Builds and runs the deep-filter decoder. The embedding passes through the squeezed GRU and the
 * grouped coefficient layer, then an optional tanh, giving [b, t, K, 2L]. A 1×1 convolution block
 * maps the encoder's first spectrum output to 2L channels. The two are summed and rearranged into
 * [b, 2, K, L] in the stack arena.
 */
#include "networks/custom_layers/dfn/df_decoder.h"

#include <cstdint>
#include <string>
#include <utility>

#include "networks/custom_layers/dfn/dfn_block_config.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/ops/math.h"
#include "tensor_engine/tensor/ops/reshape.h"
#include "tensor_engine/tensor/ops/strided_rows.h"

namespace nuv {

namespace {

// Formats extents as text for error messages, for example "[1, 3, 96]".
std::string shape_text(const Tensor& tensor) {
  std::string text = "[";
  for (std::size_t k = 0; k < tensor.rank(); ++k) {
    if (k != 0) text += ", ";
    text += std::to_string(tensor.extent(k));
  }
  return text + "]";
}

}  // namespace

// The skip block is 1×1 with frequency stride 1, time padding and no lookahead, so it keeps c0's t
// and K axes.
DfDecoder::DfDecoder(const DfDecoderSettings& s, const DfDecoderParams& params)
    : skip_(dfn_block_config({1, 1}, s.channels, 2 * s.window_frames, 1, true, 0, s.separable), params.skip),
      gru_(dfn_gru_config(s.gru_layers, s.linear_groups, s.embedding_size, s.embedding_size), params.gru),
      coef_layer_({s.embedding_size, s.filter_bins * 2 * s.window_frames, s.linear_groups}, params.coef_layer),
      filter_bins_(s.filter_bins),
      coef_channels_(2 * s.window_frames),
      activation_(s.activation) {}

Tensor DfDecoder::forward(Arenas& arenas, const Tensor& embedding, const Tensor& c0) {
  if (embedding.rank() < 2) fatal("Unexpected input shape " + shape_text(embedding));
  const auto b = static_cast<std::int64_t>(embedding.extent(0));
  const auto t = static_cast<std::int64_t>(embedding.extent(1));
  const auto k = static_cast<std::int64_t>(filter_bins_);
  const auto taps = static_cast<std::int64_t>(coef_channels_ / 2);

  // The GRU reads a view, so the caller's embedding is not consumed.
  Tensor c = gru_.forward(arenas, embedding.view());
  Tensor w = coef_layer_.forward(arenas, std::move(c));  // [b, t, K·2L]
  switch (activation_) {
    case Activation::Tanh:
      tanh_in_place(w);
      break;
    case Activation::Linear:
      break;
    default:
      fatal("Unsupported activation " + std::string(activation_name(activation_)) + " in DfDecoder");
  }
  reshape(w, {b, t, k, static_cast<std::int64_t>(coef_channels_)});
  // The skip block reads a view of c0, which stays owned by the caller.
  Tensor skip = skip_.forward(arenas, c0.view());  // [1, 2L, t, K]
  // The skip's frames [1, t, K, 2L] are added where the skip's convolution put them.
  if (skip.rank() != 4 || !skip.is_contiguous() || !w.is_contiguous() ||
      Dims4{skip.extent(0), skip.extent(2), skip.extent(3), skip.extent(1)} != w.dims()) {
    fatal("add_assign needs tensors of equal shape");
  }
  check_reach(skip);
  check_reach(w);

  // Time axis dropped, taps split into (tap, real/imaginary): [b, K, L, 2] → [b, 2, K, L],
  // each coefficient the sum of the layer's value and the skip's.
  reshape(w, {b, k, taps, 2});
  Tensor coefficients = arenas.stack().alloc({w.extent(0), 2, w.extent(1), w.extent(2)});
  const std::size_t bins = w.extent(1);
  const std::size_t frames = w.extent(2);
  const std::size_t channels = 2 * frames;
  const float* wv = w.data();
  const float* sv = skip.data();
  float* out = coefficients.data();
  // out[n, part, bin, j] = skip[n, 2j + part, 0, bin] + w[n, bin, j, part]. For example, with K =
  // 96 and L = 5, part 1, bin 3 and tap 2 read skip offset 96 + 3 + 384 = 483 (channel 5) and w
  // offset 30 + 1 + 4 = 35.
  for (std::size_t n = 0; n < w.extent(0); ++n) {
    for (std::size_t part = 0; part < 2; ++part) {
      for (std::size_t bin = 0; bin < bins; ++bin) {
        const float* layer = wv + (n * bins + bin) * channels + part;
        const float* from_skip = sv + (n * channels + part) * bins + bin;
        float* row = out + ((n * 2 + part) * bins + bin) * frames;
        for (std::size_t j = 0; j < frames; ++j) row[j] = from_skip[2 * j * bins] + layer[2 * j];
      }
    }
  }
  skip.release();
  w.release();
  return coefficients;
}

}  // namespace nuv
