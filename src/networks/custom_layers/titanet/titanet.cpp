/*
 * Chains the network's stages. Each forward consumes the previous tensor, which is moved into it,
 * and the projection's [1, 192, 1] output is squeezed to [1, 192].
 */
#include "networks/custom_layers/titanet/titanet.h"

#include <utility>

#include "tensor_engine/tensor/ops/view.h"

namespace nuv {

namespace {

Conv1dSettings projection_settings() {
  Conv1dSettings s;
  // The projection's input width is that of the pooled statistics, 2 · 3072 = 6144, the same width
  // pooling_norm is built with; the other settings keep their defaults.
  s.in_channels = 2 * TitaNet::kEncoderChannels;
  s.out_channels = TitaNet::kEmbeddingSize;
  return s;
}

}  // namespace

TitaNet::TitaNet(const TitaNetTree& tree)
    : mel_features_(tree.mel_filterbank),
      encoder_(tree.blocks),
      pool_(tree.attention_conv1, tree.attention_norm, tree.attention_conv2, kEncoderChannels),
      pooling_norm_(tree.pooling_norm, 2 * kEncoderChannels, 1e-5f),
      projection_(tree.projection, projection_settings()) {}

Tensor TitaNet::forward(Arenas& arenas, std::span<const float> planes, std::size_t bins, std::size_t frames) const {
  Tensor x = mel_features_.forward(arenas, planes, bins, frames);
  x = encoder_.forward(arenas, std::move(x));
  x = pool_.forward(arenas, std::move(x));
  x = pooling_norm_.forward(arenas, std::move(x));
  x = projection_.forward(arenas, std::move(x));  // [1, 192, 1]
  // Drops the trailing axis of extent 1 in place.
  squeeze(x, -1);
  return x;
}

}  // namespace nuv
