/*
 * Holds the five encoder blocks and chains them so each block consumes the previous block's
 * output. Block i is built from kBlockConfigs[i] and the record at the same index.
 */
#include "networks/custom_layers/titanet/conv_asr_encoder.h"

#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv::titanet {

const std::array<JasperBlockConfig, ConvAsrEncoder::kBlockCount> ConvAsrEncoder::kBlockConfigs = {{
    {80, 1024, 1, 3, 1, 8, false},
    {1024, 1024, 3, 7, 1, 8, true},
    {1024, 1024, 3, 11, 1, 8, true},
    {1024, 1024, 3, 15, 1, 8, true},
    {1024, 3072, 1, 1, 1, 8, false},
}};

ConvAsrEncoder::ConvAsrEncoder(const std::array<std::optional<JasperBlockParams>, kBlockCount>& blocks) {
  for (std::size_t i = 0; i < kBlockCount; ++i) {
    if (!blocks[i]) fatal("Params should exist");
    blocks_[i].emplace(*blocks[i], kBlockConfigs[i]);
  }
}

Tensor ConvAsrEncoder::forward(Arenas& arenas, Tensor x) const {
  for (std::size_t i = 0; i < block_count_; ++i) {
    // The index is checked against the slot array before the slot is read.
    checked_index(i, blocks_.size());
    if (!blocks_[i]) fatal("Block should exist");
    x = blocks_[i]->forward(arenas, std::move(x));
  }
  return x;
}

}  // namespace nuv::titanet
