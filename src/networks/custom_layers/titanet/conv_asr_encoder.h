#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/records/jasper_block_params.h"
#include "networks/custom_layers/titanet/jasper_block.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv::titanet {

// The encoder: five blocks run in turn, 80 mel features to 3072 channels.
class ConvAsrEncoder {
 public:
  static constexpr std::size_t kBlockCount = 5;

  // The fixed shapes of the five blocks.
  static const std::array<JasperBlockConfig, kBlockCount> kBlockConfigs;

  // Fatal: an absent block record ("Params should exist") and the blocks' own errors.
  explicit ConvAsrEncoder(const std::array<std::optional<JasperBlockParams>, kBlockCount>& blocks);

  // [1, 80, L] → [1, 3072, L] in the heap arena; consumes x.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor x) const;

 private:
  std::array<std::optional<JasperBlock>, kBlockCount> blocks_;
  std::size_t block_count_ = kBlockCount;
};

}  // namespace nuv::titanet
