#include "networks/custom_layers/dfn/grouped_linear.h"

#include <string>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

namespace {

// Columns [first, first + count) of a matrix, with its strides. The caller has checked
// that they lie inside the matrix's width.
Tensor columns(const Tensor& matrix, std::size_t first, std::size_t count) {
  const std::size_t rows = matrix.extent(0);
  const std::ptrdiff_t rs = matrix.stride(0), cs = matrix.stride(1);
  if (rows == 0 || count == 0) {
    return Tensor::borrow_strided(const_cast<float*>(matrix.data()), matrix.len(), 2, Dims4{1, 1, rows, count},
                                  Strides4{0, 0, rs, cs});
  }
  const std::size_t offset = checked_index(checked_mul(first, static_cast<std::size_t>(cs)), matrix.len());
  return Tensor::borrow_strided(const_cast<float*>(matrix.data()) + offset, matrix.len() - offset, 2,
                                Dims4{1, 1, rows, count}, Strides4{0, 0, rs, cs});
}

}  // namespace

GroupedLinear::GroupedLinear(const GroupedLinearConfig& config, const GroupedLinearParams& params)
    : groups_(config.groups), group_input_(0), group_output_(0) {
  if (groups_ == 0) fatal("attempt to divide by zero");
  if (groups_ > kGroupedLinearSlots) index_error(kGroupedLinearSlots, kGroupedLinearSlots);
  group_input_ = config.input_size / groups_;
  group_output_ = config.output_size / groups_;
  for (std::size_t g = 0; g < groups_; ++g) {
    const std::optional<LinearParams>& record = params.layers[g];
    if (!record) fatal("Params should exist");
    layers_[g].emplace(*record, group_input_, group_output_);
  }
}

const std::optional<LinearLayer>& GroupedLinear::layer(std::size_t group) const {
  return layers_[checked_index(group, kGroupedLinearSlots)];
}

Tensor GroupedLinear::forward(Arenas& arenas, Tensor input) const {
  const std::size_t rank = input.rank();
  if (rank != 2 && rank != 3) fatal(std::to_string(rank) + "-dimensional inputs are not supported");
  const std::size_t width = checked_mul(groups_, group_output_);

  // The input as a matrix [rows, features] with its own strides.
  Tensor matrix = input.view();
  Tensor output;
  if (rank == 2) {
    output = arenas.heap().alloc_tensor({input.extent(0), width});
  } else {
    const std::size_t batch = input.extent(0), steps = input.extent(1), features = input.extent(2);
    matrix.assign_contiguous_shape(2, Dims4{1, 1, checked_mul(batch, steps), features});
    output = arenas.heap().alloc_tensor({batch, steps, width});
  }
  const std::size_t rows = matrix.extent(0);
  const std::size_t used_features = checked_mul(groups_, group_input_);
  if (used_features > matrix.extent(1)) index_error(used_features - 1, matrix.extent(1));
  // The output's matrix view; for rank 3 the same elements as [B·T, width].
  Tensor output_matrix = Tensor::borrow(output.data(), output.len(), {rows, width});

  for (std::size_t g = 0; g < groups_; ++g) {
    const std::optional<LinearLayer>& layer = layers_[checked_index(g, kGroupedLinearSlots)];
    if (!layer) fatal("Layer should exist");
    Tensor out_view = columns(output_matrix, g * group_output_, group_output_);
    linear_into(layer->weight(), layer->bias(), columns(matrix, g * group_input_, group_input_), out_view);
  }
  input.release();
  return output;
}

}  // namespace nuv
