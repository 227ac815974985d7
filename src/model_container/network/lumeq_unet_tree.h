#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

#include "model_container/container/deserialization/section_reader.h"
#include "model_container/network/model_network_kind.h"
#include "model_container/records/attention_pool_config.h"
#include "model_container/records/attention_pool_params.h"
#include "model_container/records/linear_params.h"
#include "model_container/records/size_pair.h"
#include "model_container/records/unet_encoder_stage_params.h"

namespace nuv {

inline constexpr std::size_t kLumeqUnetStageSlots = 3;

// The settings of the U-Net encoder analysis network, in file order. Nothing is
// checked when decoded: the network checks what it uses when it is built.
struct LumeqUnetConfig {
  std::size_t fft_size = 0;       // the projection reads (fft_size / 2 + 1) halved num_stages times
  std::size_t spare_size = 0;     // read by no network
  std::size_t base_channels = 0;  // B: stage i has min(B·2^i, 8B) channels
  SizePair kernel{};              // [time, frequency] of every convolution
  std::size_t num_stages = 0;     // M
  std::size_t head1_outputs = 0;
  std::size_t head2_outputs = 0;
  AttentionPoolConfig head1;
  AttentionPoolConfig head2;
};

struct LumeqUnetParams {
  std::size_t encoder_spare_size = 0;  // read by no network
  std::array<std::optional<UnetEncoderStageParams>, kLumeqUnetStageSlots> stages;
  UnetEncoderStageParams bottleneck;
  LinearParams projection;  // frequency projection to width 1
  AttentionPoolParams head1;
  AttentionPoolParams head2;
};

// The tree of a LumeqUnet network: one allocation; tensors borrow the data region.
struct LumeqUnetTree {
  static constexpr ModelNetworkKind kKind = ModelNetworkKind::LumeqUnet;
  LumeqUnetConfig config;
  LumeqUnetParams params;
};

Decoded<LumeqUnetConfig> decode_lumeq_unet_config(SectionReader& reader);

// The settings then the parameters, into one newly allocated tree. A stage tag
// other than 0 or 1 fails as UnexpectedVariant naming
// "Option<UnetEncoderStageParams>". On failure the fields already decoded are
// released with the tree and the error returned.
Decoded<std::unique_ptr<const LumeqUnetTree>> decode_lumeq_unet_tree(SectionReader& reader);

}  // namespace nuv
