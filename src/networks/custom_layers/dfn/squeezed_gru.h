#pragma once

#include <cstddef>
#include <optional>

#include "model_container/records/squeezed_gru_params.h"
#include "networks/custom_layers/dfn/grouped_linear.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/gru.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

struct SqueezedGruConfig {
  std::optional<std::size_t> output_size;  // width of the output projection; absent: none
  std::size_t num_layers = 0;              // GRU layers, 1 to 4
  std::size_t groups = 0;                  // groups of both projections
  bool batch_first = false;                // GRU input and output are [B, T, features]
  bool linear_relu = false;                // ReLU after each projection
  std::size_t input_size = 0;
  std::size_t hidden_size = 0;  // GRU hidden size H
};

// A GRU between grouped projections: the input features are squeezed to H, the GRU runs
// with its hidden state carried from one call to the next, and an optional projection
// widens the result again. A view over the record, which must outlive it; the block
// itself keeps only the hidden state, which lives in the runner's state arena.
class SqueezedGru {
 public:
  // Builds the input projection (input_size → H), the GRU (input and hidden size H,
  // biases required) and, when output_size is given, the output projection (H →
  // output_size); an output record is ignored when output_size is absent. No state yet.
  // Fatal: those of GroupedLinear and Gru, and "SqueezedGru is configured with an output
  // layer but no weights were provided".
  SqueezedGru(const SqueezedGruConfig& config, const SqueezedGruParams& params);

  // Projection (+ ReLU), GRU over every frame of the input, projection (+ ReLU). With
  // batch_first the input is [B, T, input_size] and the output [B, T, H] or
  // [B, T, output_size]; the output is in the heap arena, the input is consumed. The
  // first call creates the state, zero-filled, in the state arena; every call continues
  // from it and stores the new state back. Allocates nothing from the general heap.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor input);

  // Fills the kept state with zeros in place (a runner's reset); the next call starts
  // as the first did. Does nothing before the first call.
  void reset() { zero_state(state_); }

  [[nodiscard]] const OptionalTensor& state() const noexcept { return state_; }
  [[nodiscard]] const GroupedLinear& input_layer() const noexcept { return input_layer_; }
  [[nodiscard]] const Gru& gru() const noexcept { return gru_; }
  [[nodiscard]] const std::optional<GroupedLinear>& output_layer() const noexcept { return output_layer_; }

 private:
  // In the order they are built: a faulty record fails where the input one is checked first.
  GroupedLinear input_layer_;
  Gru gru_;
  std::optional<GroupedLinear> output_layer_;
  bool linear_relu_;
  OptionalTensor state_;
};

}  // namespace nuv
