/*
 * Runs one RnnFormer block per hop. A single GRU step treats the E frequency positions as a batch
 * of D-channel vectors and carries its hidden state from call to call in state_. A two-layer ReLU
 * feed-forward then mixes the E positions for each channel. Each half adds its own input back
 * after a D → D projection, so the shape stays [1, 1, E, D].
 */
#include "networks/custom_layers/fast_enhancer/rnn_former_block.h"

#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/ops/add.h"
#include "tensor_engine/tensor/ops/math.h"
#include "tensor_engine/tensor/ops/permute.h"
#include "tensor_engine/tensor/ops/reshape.h"
#include "tensor_engine/tensor/ops/view.h"

namespace nuv {

RnnFormerBlock::RnnFormerBlock(const RnnFormerBlockParams& params, std::size_t channels, std::size_t bins,
                               std::size_t ffn_size)
    : gru_({channels, channels, 1, false, true}, params.gru),
      gru_out_(params.gru_out, channels, channels),
      ffn_in_(params.ffn_in, bins, ffn_size),
      ffn_out_(params.ffn_out, ffn_size, bins),
      block_out_(params.block_out, channels, channels) {}

Tensor RnnFormerBlock::forward(Arenas& arenas, Tensor h) {
  if (h.rank() != 4) fatal("Unexpected shape");
  const std::size_t bins = h.extent(2);
  const std::size_t channels = h.extent(3);

  // Across time: one GRU step for the E positions at once, [1, E, D] time-major.
  Tensor sequence = h.view();
  // Forces the shape [1, 1, E, D] and then drops axis 0, so the GRU gets one time step with E
  // rows.
  reshape(sequence, {1, 1, static_cast<std::int64_t>(bins), static_cast<std::int64_t>(channels)});
  squeeze(sequence, 0);
  OptionalTensor state;
  if (state_) state = state_->view();
  GruResult step = gru_.forward(arenas, std::move(sequence), std::move(state));
  // The returned state replaces the kept one, so the next call continues from this hop.
  state_ = std::move(step.state);
  Tensor y1 = gru_out_.forward(arenas, std::move(step.output));
  add_assign(y1, h);
  h.release();

  // Across frequency: the feed-forward over E for each of the D channels.
  reshape(y1, {1, 1, static_cast<std::int64_t>(bins), static_cast<std::int64_t>(channels)});
  // Swapping the last two axes puts E last, so ffn_in_ maps E → G separately for each of the D
  // channels.
  Tensor t = ffn_in_.forward(arenas, permute(y1, arenas, {0, 1, 3, 2}));
  relu_in_place(t);
  t = ffn_out_.forward(arenas, std::move(t));
  Tensor back = permute(t, arenas, {0, 1, 3, 2});
  t.release();
  Tensor out = block_out_.forward(arenas, std::move(back));
  add_assign(out, y1);
  y1.release();
  return out;
}

}  // namespace nuv
