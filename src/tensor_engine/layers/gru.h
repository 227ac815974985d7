#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/records/gru_params.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Sizes of a stacked GRU, as the owning network reads them from its settings.
struct GruConfig {
  std::size_t input_size = 0;   // features of layer 0's input
  std::size_t hidden_size = 0;  // hidden units H of every layer
  std::size_t num_layers = 0;   // 1 to 4
  bool batch_first = false;     // rank-3 input and output are [B, T, features], not [T, B, features]
  bool bias = false;            // every used layer must carry both bias vectors (checked when built)
};

// One layer of a Gru: borrowed views of a GruLayerParams record. Both weights are right
// operands ([I, 3H] and [H, 3H]), gate columns in the order r, z, n. A bias pointer is
// null when the record lacks it.
struct GruLayer {
  const Tensor* weight_ih = nullptr;
  const Tensor* weight_hh = nullptr;
  const Tensor* bias_ih = nullptr;
  const Tensor* bias_hh = nullptr;
};

// What a forward call hands back: the output sequence (Heap) and the hidden state of
// every layer after the last frame, to be passed to the next call.
struct GruResult {
  Tensor output;
  Tensor state;
};

// A stack of up to four GRU layers over weights borrowed from the loaded model. Gate
// order r, z, n and the candidate n = tanh(r · (W_hn h + b_hn) + (W_in x + b_in)) are
// those of PyTorch's nn.GRU; the weights are the transposes of PyTorch's.
//
// The layer is immutable once built and owns nothing: it must not outlive the record.
// The hidden state belongs to the caller, who keeps it between calls as an optional
// tensor (absent before the first call) so that the recurrence carries across hops.
class Gru {
 public:
  // Checks layers 0 … num_layers − 1 in order and then views every present record,
  // also those beyond num_layers (never used). Fatal:
  //  - num_layers = 0: "GRU must have at least one layer" (it would return an output
  //    that no layer wrote);
  //  - a missing layer record below num_layers: "GruParams missing layer parameters";
  //  - config.bias with a missing bias: "GRU layer was configured with bias but no
  //    input-hidden bias was provided" / "... no hidden-hidden bias was provided";
  //  - num_layers above 4: index out of range.
  Gru(const GruConfig& config, const GruParams& params);

  // Runs every layer over the whole sequence (layer after layer; each layer sees the
  // complete output of the one below) and returns the top layer's output with the state.
  //  - input [T, I] (rank 2), or rank 3: [B, T, I] when batch_first, else [T, B, I];
  //    any strides. It is consumed.
  //  - state: absent on the first call, when a zero state of [num_layers, H] (rank 2) or
  //    [num_layers, B, H] (rank 3) is taken from the state arena (never released);
  //    otherwise the tensor returned by the previous call, updated in place.
  //  - output: [T, H], [T, B, H] or, batch first, [B, T, H], contiguous, in the heap arena.
  // Temporaries come from the stack arena and are back when the call returns. Nothing
  // is taken from the general heap.
  // Fatal: "Input must have 2 or 3 dimensions"; a state whose shape does not fit the
  // input ("GRU state does not fit the input"); an input whose feature count does not
  // match the weight (the matrix product's check); an exhausted arena.
  [[nodiscard]] GruResult forward(Arenas& arenas, Tensor input, OptionalTensor state) const;

  // One time step of one layer for R rows at once: x [R, I] and h [R, H] (any strides);
  // h is overwritten with the new hidden state. Two gate buffers [R, 3H] come from the
  // stack arena and are given back before the call returns. A single row with a
  // contiguous state, contiguous bias vectors and weights with contiguous rows (as a
  // model file holds them) takes kernels::gru_step, one walk over both weights; other
  // operands take the general matrix product and the gate loop. Per unit i of a row:
  //   r = σ((gi[i] + b_ih[i]) + (gh[i] + b_hh[i]))
  //   z = σ((gi[H+i] + b_ih[H+i]) + (gh[H+i] + b_hh[H+i]))
  //   n = tanh(r · (gh[2H+i] + b_hh[2H+i]) + (gi[2H+i] + b_ih[2H+i]))
  //   h[i] = z · h[i] + (1 − z) · n
  // with gi = x · W_ih, gh = h · W_hh, σ(v) = 1 / (1 + e^−v) and tanh, each a separate
  // single-precision operation; e^v and tanh are the layer kernels' vector forms (within a
  // few units in the last place of expf and tanhf, see kernels::gru_gates). The biases enter only when the layer has
  // both; with one of them missing the same formulas run without any bias term.
  static void cell(std::size_t hidden_size, StackArena& stack, Tensor& h, const Tensor& x, const GruLayer& layer);

  [[nodiscard]] std::size_t num_layers() const noexcept { return num_layers_; }
  [[nodiscard]] std::size_t input_size() const noexcept { return input_size_; }
  [[nodiscard]] std::size_t hidden_size() const noexcept { return hidden_size_; }
  [[nodiscard]] bool batch_first() const noexcept { return batch_first_; }
  [[nodiscard]] const std::optional<GruLayer>& layer(std::size_t index) const;

 private:
  std::size_t num_layers_;
  std::size_t input_size_;
  std::size_t hidden_size_;
  std::array<std::optional<GruLayer>, kGruLayerSlots> layers_;
  bool batch_first_;
};

// Fills a kept hidden state with zeros in place, as a runner's reset does: the region
// stays where it is and is not taken again. An absent state is left alone.
void zero_state(OptionalTensor& state);

}  // namespace nuv
