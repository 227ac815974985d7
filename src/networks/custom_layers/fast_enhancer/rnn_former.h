#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/network/fast_enhancer_tree.h"
#include "networks/custom_layers/common/conv2d_norm_act.h"
#include "networks/custom_layers/fast_enhancer/rnn_former_block.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/linear.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// The recurrent middle stage of the FastEnhancer: the encoder's deepest frame is
// squeezed to E bins and D channels, runs through N_b RnnFormer blocks and is
// widened back, with a residual connection around the whole stage.
class RnnFormer {
 public:
  // Fatal: "Item should exist" for a missing block i < N_b, an index error for
  // N_b above 8 (a block beyond the eighth slot would never run and reset could not
  // reach its state), and the layers' own errors.
  // `inner_bins` F'.
  RnnFormer(const FastEnhancerConfig& config, const RnnFormerParams& params, std::size_t inner_bins);

  // x0 [1, C, 1, F'], only read; the stage's output [1, C, 1, F'] in the heap arena.
  [[nodiscard]] Tensor forward(Arenas& arenas, const Tensor& x0);

  // Zero-fills the kept state of each of the N_b blocks in place.
  void reset();

  [[nodiscard]] std::size_t block_count() const noexcept { return block_count_; }
  [[nodiscard]] const std::optional<RnnFormerBlock>& block(std::size_t index) const { return blocks_.at(index); }

 private:
  LinearLayer linear_in_;
  LinearLayer linear_out_;
  Conv2dNormAct conv_in_;
  Conv2dNormAct conv_out_;
  std::array<std::optional<RnnFormerBlock>, kFastEnhancerSlots> blocks_;
  std::size_t block_count_;
};

}  // namespace nuv
