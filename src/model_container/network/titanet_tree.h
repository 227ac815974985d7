#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

#include "model_container/container/deserialization/section_reader.h"
#include "model_container/network/model_network_kind.h"
#include "model_container/records/batch_norm_1d_params.h"
#include "model_container/records/conv1d_params.h"
#include "model_container/records/jasper_block_params.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The parameter tree of the speaker-embedding network, in file order. Its layer sizes
// are fixed by the network, so the tree holds no settings of its own.
struct TitaNetTree {
  static constexpr ModelNetworkKind kKind = ModelNetworkKind::TitaNet;
  Tensor mel_filterbank;       // [1, n_mels, F]
  std::size_t spare_size = 0;  // read by no network
  std::array<std::optional<JasperBlockParams>, 5> blocks;
  Conv1dParams attention_conv1;  // 9216 → 128, kernel 1
  BatchNorm1dParams attention_norm;
  Conv1dParams attention_conv2;    // 128 → 3072, kernel 1
  BatchNorm1dParams pooling_norm;  // the 6144 pooled statistics
  Conv1dParams projection;         // 6144 → 192, kernel 1
};

// spare_size, three optional sub-blocks ("Option<JasperConvBlockParams>"), the two
// squeeze-and-excite layers and the optional residual ("Option<JasperResidualParams>").
Decoded<JasperBlockParams> decode_jasper_block_params(SectionReader& reader);

// The tree into one newly allocated record; five optional blocks
// ("Option<JasperBlockParams>"). On failure every record already decoded is released
// with the tree and the error returned.
Decoded<std::unique_ptr<const TitaNetTree>> decode_titanet_tree(SectionReader& reader);

}  // namespace nuv
