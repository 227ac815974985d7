/*
 * Implements attentive statistics pooling in two passes over each channel's sequence. The first
 * pass builds a 3C-channel context from the frames plus the unweighted mean and deviation. The
 * attention convolutions turn that context into C weight rows, normalised by softmax. The second
 * pass uses those weights for a weighted mean and deviation per channel.
 */
#include "networks/custom_layers/titanet/attentive_pool_layer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/activation.h"
#include "tensor_engine/tensor/ops/math.h"
#include "tensor_engine/tensor/ops/softmax.h"

namespace nuv::titanet {

namespace {

constexpr std::size_t kAttentionChannels = 128;

// Sets only the channel counts and leaves every other setting at the Conv1dSettings defaults.
Conv1dSettings pointwise(std::size_t in_channels, std::size_t out_channels) {
  Conv1dSettings s;
  s.in_channels = in_channels;
  s.out_channels = out_channels;
  return s;
}

// √max(v, eps), where a NaN v gives √eps.
float deviation(float variance) { return std::sqrt(std::fmax(variance, AttentivePoolLayer::kEps)); }

}  // namespace

AttentivePoolLayer::AttentivePoolLayer(const Conv1dParams& conv1, const BatchNorm1dParams& norm,
                                       const Conv1dParams& conv2, std::size_t channels)
    : conv1_(conv1, pointwise(3 * channels, kAttentionChannels)),
      norm_(norm, kAttentionChannels, 1e-5f),
      conv2_(conv2, pointwise(kAttentionChannels, channels)) {}

Tensor AttentivePoolLayer::forward(Arenas& arenas, Tensor x) const {
  if (x.rank() != 3 || !x.is_contiguous()) fatal("attentive pooling input must be a contiguous [B, C, L] tensor");
  const std::size_t batch = x.extent(0);
  const std::size_t channels = x.extent(1);
  const std::size_t frames = x.extent(2);
  const auto count = static_cast<float>(frames);

  // [x; mean repeated over time; deviation repeated over time] per sample.
  Tensor context = arenas.stack().alloc({batch, checked_mul(3, channels), frames});
  for (std::size_t b = 0; b < batch; ++b) {
    for (std::size_t c = 0; c < channels; ++c) {
      const float* values = x.data() + (b * channels + c) * frames;
      float sum = 0.0f;
      for (std::size_t t = 0; t < frames; ++t) sum = sum + values[t];
      const float mean = sum / count;
      float squares = 0.0f;
      for (std::size_t t = 0; t < frames; ++t) {
        const float d = values[t] - mean;
        squares = squares + d * d;
      }
      // Divides by L rather than L − 1. A constant row gives variance 0 and a deviation of √1e-10
      // = 1e-5.
      const float spread = deviation(squares / count);
      float* row = context.data() + (b * 3 * channels + c) * frames;
      std::copy_n(values, frames, row);
      std::fill_n(row + channels * frames, frames, mean);
      std::fill_n(row + 2 * channels * frames, frames, spread);
    }
  }
  Tensor attention = conv1_.forward(arenas, std::move(context));
  relu_in_place(attention);
  attention = norm_.forward(arenas, std::move(attention));
  apply_activation(attention, Activation::Tanh);
  attention = conv2_.forward(arenas, std::move(attention));
  softmax(attention);
  // The pooling loop indexes x and the weights with the same offset, so both must hold B · C · L
  // values.
  if (attention.element_count() != x.element_count()) fatal("attention weights must match the pooled sequence");

  Tensor pooled = arenas.heap().alloc_tensor({batch, checked_mul(2, channels), 1});
  for (std::size_t b = 0; b < batch; ++b) {
    for (std::size_t c = 0; c < channels; ++c) {
      const float* values = x.data() + (b * channels + c) * frames;
      const float* weights = attention.data() + (b * channels + c) * frames;
      float mean = 0.0f;
      for (std::size_t t = 0; t < frames; ++t) mean = mean + values[t] * weights[t];
      float variance = 0.0f;
      for (std::size_t t = 0; t < frames; ++t) {
        const float d = values[t] - mean;
        // The spread is measured around the weighted mean just computed, with each squared
        // difference scaled by that frame's weight.
        variance = variance + weights[t] * (d * d);
      }
      pooled.data()[b * 2 * channels + c] = mean;
      // Means fill output channels 0..C−1 and deviations fill C..2C−1 for each sample.
      pooled.data()[b * 2 * channels + channels + c] = deviation(variance);
    }
  }
  attention.release();
  x.release();
  return pooled;
}

}  // namespace nuv::titanet
