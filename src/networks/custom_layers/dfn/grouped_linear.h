#pragma once

#include <array>
#include <cstddef>
#include <optional>

#include "model_container/records/grouped_linear_params.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/linear.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

struct GroupedLinearConfig {
  std::size_t input_size = 0;
  std::size_t output_size = 0;
  std::size_t groups = 0;
};

// A linear layer whose input and output features are cut into G equal groups, each
// with its own [input_size / G, output_size / G] weight (and optional bias): the same
// as one linear layer with a block-diagonal weight. Remainders of the divisions are
// dropped: trailing input columns are ignored, and the output has G·(output_size / G)
// columns. A view over the record, which must outlive it.
class GroupedLinear {
 public:
  // G comes from the config; the record's stored count is not consulted. Fatal: G = 0
  // ("attempt to divide by zero"); G above 8 (index out of range: the record has eight
  // slots); a group below G without weights ("Params should exist").
  GroupedLinear(const GroupedLinearConfig& config, const GroupedLinearParams& params);

  // Input [R, input_size] (any strides) or [B, T, input_size] (contiguous, read as
  // [B·T, input_size] without a copy); output [R, G·group_output] or
  // [B, T, G·group_output], contiguous, in the heap arena. Each group is one product
  // from a column view of the input into a column view of the output, bias added to
  // every row. Consumes the input; takes no scratch memory. A single row over weights
  // with contiguous rows takes the layer kernel directly, group after group, then the
  // biases in one contiguous pass (the same operations as the per-group products).
  // Fatal: another rank ("{rank}-dimensional inputs are not supported"), a strided
  // rank-3 input, an input narrower than G·group_input, an exhausted heap arena.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor input) const;

  [[nodiscard]] std::size_t groups() const noexcept { return groups_; }
  [[nodiscard]] std::size_t group_input() const noexcept { return group_input_; }
  [[nodiscard]] std::size_t group_output() const noexcept { return group_output_; }
  [[nodiscard]] const std::optional<LinearLayer>& layer(std::size_t group) const;

 private:
  std::array<std::optional<LinearLayer>, kGroupedLinearSlots> layers_;
  std::size_t groups_;
  std::size_t group_input_ = 0;
  std::size_t group_output_ = 0;
  // Every group's weight is a [group_input, group_output] matrix with contiguous rows and
  // every bias (all present or all absent) holds group_output contiguous values: a single
  // row then runs all groups in one pass over plain pointers. Decided when built.
  bool direct_ = false;
  bool direct_bias_ = false;
};

}  // namespace nuv
