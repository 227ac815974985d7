#include "networks/custom_layers/dfn/squeezed_gru.h"

#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/ops/math.h"

namespace nuv {

namespace {

std::optional<GroupedLinear> output_projection(const SqueezedGruConfig& config, const SqueezedGruParams& params) {
  if (!config.output_size) return std::nullopt;
  if (!params.output_layer) fatal("SqueezedGru is configured with an output layer but no weights were provided");
  return GroupedLinear({config.hidden_size, *config.output_size, config.groups}, *params.output_layer);
}

}  // namespace

SqueezedGru::SqueezedGru(const SqueezedGruConfig& config, const SqueezedGruParams& params)
    : input_layer_({config.input_size, config.hidden_size, config.groups}, params.input_layer),
      gru_({config.hidden_size, config.hidden_size, config.num_layers, config.batch_first, true}, params.gru),
      output_layer_(output_projection(config, params)),
      linear_relu_(config.linear_relu) {}

Tensor SqueezedGru::forward(Arenas& arenas, Tensor input) {
  Tensor squeezed = input_layer_.forward(arenas, std::move(input));
  if (linear_relu_) relu_in_place(squeezed);

  // The GRU works on a view of the kept state (the same memory, updated in place), so
  // the block keeps its state even when the step fails part way.
  OptionalTensor state;
  if (state_) state = state_->view();
  GruResult result = gru_.forward(arenas, std::move(squeezed), std::move(state));
  state_ = std::move(result.state);

  Tensor output = std::move(result.output);
  if (output_layer_) {
    output = output_layer_->forward(arenas, std::move(output));
    if (linear_relu_) relu_in_place(output);
  }
  return output;
}

}  // namespace nuv
