#include "networks/custom_layers/dfn/dfn_encoder.h"

#include <utility>

#include "networks/custom_layers/dfn/dfn_block_config.h"
#include "tensor_engine/tensor/ops/concat.h"
#include "tensor_engine/tensor/ops/flatten.h"
#include "tensor_engine/tensor/ops/math.h"
#include "tensor_engine/tensor/ops/permute.h"

namespace nuv {

namespace {

SqueezedGruConfig encoder_gru_config(const DfnEncoderSettings& s) {
  return dfn_gru_config(s.gru_layers, s.linear_groups, 2 * (s.erb_bands * s.channels / 4), s.embedding_size);
}

// [N, C, T, F] to [N, T, F·C] in the stack arena: the features of a frame, bin-major.
Tensor frame_features(const Tensor& blocks, Arenas& arenas) {
  Tensor features = permute(blocks, arenas, {0, 2, 3, 1});
  flatten(features);
  return features;
}

}  // namespace

// The braced lists are evaluated in order, so the blocks are built (and fail) in the
// order of their records.
DfnEncoder::DfnEncoder(const DfnEncoderSettings& s, const DfnEncoderParams& params)
    : erb_blocks_{Conv2dNormAct(
                      dfn_block_config(s.input_kernel, 1, s.channels, 1, false, s.input_lookahead, s.separable),
                      params.erb_blocks[0]),
                  Conv2dNormAct(dfn_block_config(s.kernel, s.channels, s.channels, 2, true, 0, s.separable),
                                params.erb_blocks[1]),
                  Conv2dNormAct(dfn_block_config(s.kernel, s.channels, s.channels, 2, true, 0, s.separable),
                                params.erb_blocks[2]),
                  Conv2dNormAct(dfn_block_config(s.kernel, s.channels, s.channels, 1, true, 0, s.separable),
                                params.erb_blocks[3])},
      spec_blocks_{
          Conv2dNormAct(dfn_block_config(s.input_kernel, 2, s.channels, 1, false, s.input_lookahead, s.separable),
                        params.spec_blocks[0]),
          Conv2dNormAct(dfn_block_config(s.kernel, s.channels, s.channels, 2, true, 0, s.separable),
                        params.spec_blocks[1])},
      spec_embedding_({s.filter_bins * s.channels / 2, s.erb_bands * s.channels / 4, s.linear_groups},
                      params.spec_embedding),
      gru_(encoder_gru_config(s), params.gru) {}

DfnEncoderOutput DfnEncoder::forward(Arenas& arenas, Tensor erb, Tensor spec) {
  DfnEncoderOutput out;
  out.erb_outputs[0] = erb_blocks_[0].forward(arenas, std::move(erb));
  for (std::size_t level = 1; level < erb_blocks_.size(); ++level) {
    out.erb_outputs[level] = erb_blocks_[level].forward(arenas, out.erb_outputs[level - 1].view());
  }
  out.spec_output = spec_blocks_[0].forward(arenas, std::move(spec));
  Tensor c1 = spec_blocks_[1].forward(arenas, out.spec_output.view());

  Tensor spec_features = frame_features(c1, arenas);
  c1.release();
  Tensor spec_embedding = spec_embedding_.forward(arenas, std::move(spec_features));
  relu_in_place(spec_embedding);

  Tensor erb_features = frame_features(out.erb_outputs[3], arenas);
  Tensor joined = concat(arenas.stack(), erb_features, spec_embedding, -1);
  spec_embedding.release();
  // The GRU's input projection consumes the joined features (the top stack slot)
  // before the GRU takes scratch of its own.
  out.embedding = gru_.forward(arenas, std::move(joined));
  erb_features.release();
  return out;
}

}  // namespace nuv
