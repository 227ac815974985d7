#pragma once

#include <cstddef>

#include "model_container/network/fast_enhancer_tree.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/gru.h"
#include "tensor_engine/layers/linear.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// One block of the RnnFormer: a GRU across time (one step per hop, the E
// frequency positions as its batch) with a residual projection, then a
// feed-forward across frequency with a residual projection. Views over the
// record; the block keeps only its GRU state [1, E, D], in the state arena.
class RnnFormerBlock {
 public:
  // `channels` D, `bins` E, `ffn_size` G. Fatal: the GRU's construction errors.
  RnnFormerBlock(const RnnFormerBlockParams& params, std::size_t channels, std::size_t bins, std::size_t ffn_size);

  // h [1, 1, E, D], consumed; the block's output [1, 1, E, D] in the heap arena.
  // The first call creates the state, zero-filled; each call advances it by one step.
  // Fatal: "Unexpected shape" for an input not of rank 4, and the layers' errors.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor h);

  // Zero-fills the kept state in place; nothing before the first call.
  void reset() { zero_state(state_); }

  [[nodiscard]] const OptionalTensor& state() const noexcept { return state_; }

 private:
  Gru gru_;
  LinearLayer gru_out_;
  LinearLayer ffn_in_;
  LinearLayer ffn_out_;
  LinearLayer block_out_;
  OptionalTensor state_;
};

}  // namespace nuv
