#pragma once

#include <array>
#include <cstddef>
#include <memory>

#include "model_container/container/deserialization/section_reader.h"
#include "model_container/network/model_network_kind.h"
#include "model_container/records/attention_pool_config.h"
#include "model_container/records/attention_pool_params.h"
#include "model_container/records/batch_norm_2d_params.h"
#include "model_container/records/conv2d_params.h"
#include "model_container/records/gru_params.h"
#include "model_container/records/size_pair.h"

namespace nuv {

inline constexpr std::size_t kSorvantCrnnConvLayers = 6;

// The settings of the segment-wise convolutional-recurrent analysis network, in
// file order. Segments are laid out frequency first, so every pair is
// [frequency, time]. Nothing is checked when decoded: the network checks what it
// uses when it is built.
struct SorvantCrnnConfig {
  std::size_t segment_frames = 0;  // L: frames per segment
  std::size_t segment_hop = 0;     // frames between the starts of two segments
  std::size_t conv1_channels = 0;  // C1
  std::size_t conv2_channels = 0;  // C2
  std::size_t conv_channels = 0;   // C3: convolutions 3 to 6
  SizePair kernel{};               // [frequency, time]; conv6's time extent is pool3_size's
  SizePair pool1_size{};           // adaptive max pool after conv1
  SizePair pool2_size{};           // after conv2
  SizePair pool3_size{};           // after conv4; its frequency extent times C3 feeds the GRU
  std::size_t gru_layers = 0;      // 1 to 4
  std::size_t gru_hidden = 0;      // also the input width of both heads
  std::size_t head1_outputs = 0;
  std::size_t head2_outputs = 0;
  AttentionPoolConfig head1;
  AttentionPoolConfig head2;
};

// Convolution k and its batch normalisation, k = 1 to 6.
struct SorvantConvLayerParams {
  Conv2dParams conv;
  BatchNorm2dParams norm;
};

struct SorvantCrnnParams {
  std::array<SorvantConvLayerParams, kSorvantCrnnConvLayers> conv_layers;
  GruParams gru;
  AttentionPoolParams head1;
  AttentionPoolParams head2;
};

// The tree of a SorvantCrnn network: one allocation; tensors borrow the data region.
struct SorvantCrnnTree {
  static constexpr ModelNetworkKind kKind = ModelNetworkKind::SorvantCrnn;
  SorvantCrnnConfig config;
  SorvantCrnnParams params;
};

Decoded<SorvantCrnnConfig> decode_sorvant_crnn_config(SectionReader& reader);

// The settings then the parameters, into one newly allocated tree. On failure the
// fields already decoded are released with the tree and the error returned.
Decoded<std::unique_ptr<const SorvantCrnnTree>> decode_sorvant_crnn_tree(SectionReader& reader);

}  // namespace nuv
