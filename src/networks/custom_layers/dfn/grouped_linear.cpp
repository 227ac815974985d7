/*
 * Implements a block-diagonal linear layer as G independent small linear layers over consecutive
 * feature slices. The constructor builds each group's layer from its record and decides once
 * whether every weight and bias has a plain row-contiguous layout. forward then takes one of two
 * paths. A single eligible row runs straight over pointers. Every other input writes each group's
 * product into a column view of the output through linear_into. Both paths consume the input and
 * allocate only the output.
 */
#include "networks/custom_layers/dfn/grouped_linear.h"

#include <string>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/kernels/layer_kernels.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

namespace {

// Columns [first, first + count) of a matrix, with its strides. The caller has checked
// that they lie inside the matrix's width.
Tensor columns(const Tensor& matrix, std::size_t first, std::size_t count) {
  // The view borrows the matrix's storage with the matrix's own strides, so writes through it land
  // in the matrix. An empty view keeps the base pointer without an offset check.
  const std::size_t rows = matrix.extent(0);
  const std::ptrdiff_t rs = matrix.stride(0), cs = matrix.stride(1);
  if (rows == 0 || count == 0) {
    return Tensor::borrow_strided(const_cast<float*>(matrix.data()), matrix.len(), 2, Dims4{1, 1, rows, count},
                                  Strides4{0, 0, rs, cs});
  }
  // The view starts at first·cs elements, checked against the storage length. For example, first 4
  // with cs 1 starts four floats in.
  const std::size_t offset = checked_index(checked_mul(first, static_cast<std::size_t>(cs)), matrix.len());
  return Tensor::borrow_strided(const_cast<float*>(matrix.data()) + offset, matrix.len() - offset, 2,
                                Dims4{1, 1, rows, count}, Strides4{0, 0, rs, cs});
}

}  // namespace

GroupedLinear::GroupedLinear(const GroupedLinearConfig& config, const GroupedLinearParams& params)
    : groups_(config.groups) {
  if (groups_ == 0) fatal("attempt to divide by zero");
  // Passing the slot count as the index reports the first index that is out of range.
  if (groups_ > kGroupedLinearSlots) index_error(kGroupedLinearSlots, kGroupedLinearSlots);
  // Integer division drops remainders. For example, input 10, output 6 and G 4 give groups of 2 →
  // 1, using 8 input columns and producing 4 output columns.
  group_input_ = config.input_size / groups_;
  group_output_ = config.output_size / groups_;
  for (std::size_t g = 0; g < groups_; ++g) {
    const std::optional<LinearParams>& record = params.layers[g];
    if (!record) fatal("Params should exist");
    layers_[g].emplace(*record, group_input_, group_output_);
  }
  // A weight qualifies when its rows have unit stride and do not overlap, and the last row ends
  // inside the storage. For example, with group_input 3, group_output 4 and row stride 4, the
  // reach is 2·4 + 4 = 12, which must not exceed len.
  const auto rows_contiguous = [&](const Tensor& w) {
    return w.rank() == 2 && w.extent(0) == group_input_ && w.extent(1) == group_output_ &&
           (group_output_ <= 1 || w.stride(1) == 1) && w.len() >= checked_mul(group_input_, group_output_) &&
           (group_input_ <= 1 || w.stride(0) >= static_cast<std::ptrdiff_t>(group_output_)) &&
           (group_input_ == 0 || checked_add(checked_mul(group_input_ - 1, static_cast<std::size_t>(w.stride(0))),
                                             group_output_) <= w.len());
  };
  const auto bias_contiguous = [&](const Tensor* b) {
    return b != nullptr && b->rank() == 1 && b->extent(0) >= group_output_ && b->stride(0) == 1 &&
           b->len() >= group_output_;
  };
  // A mix of biased and unbiased groups falls back to the general path, so the direct path only
  // has to handle all biases or none.
  direct_ = groups_ > 0;
  std::size_t biased = 0;
  for (std::size_t g = 0; g < groups_; ++g) {
    direct_ = direct_ && rows_contiguous(layers_[g]->weight());
    if (layers_[g]->bias() != nullptr) ++biased;
    direct_ = direct_ && (layers_[g]->bias() == nullptr || bias_contiguous(layers_[g]->bias()));
  }
  direct_ = direct_ && (biased == 0 || biased == groups_);
  direct_bias_ = direct_ && biased == groups_;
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
    // A rank-3 input is read as one [B·T, features] matrix over the same storage.
    matrix.assign_contiguous_shape(2, Dims4{1, 1, checked_mul(batch, steps), features});
    output = arenas.heap().alloc_tensor({batch, steps, width});
  }
  const std::size_t rows = matrix.extent(0);
  const std::size_t used_features = checked_mul(groups_, group_input_);
  // Only the first G·group_input features are read. A narrower input reports the last index it
  // needs.
  if (used_features > matrix.extent(1)) index_error(used_features - 1, matrix.extent(1));
  // The direct path needs a single row, unit-stride features and non-empty work. check_range
  // confirms that the used features lie inside the input's storage.
  if (direct_ && rows == 1 && (used_features <= 1 || matrix.stride(1) == 1) && used_features > 0 && width > 0) {
    check_range(0, used_features, matrix.len());
    const float* x = matrix.data();
    float* y = output.data();
    const LayerKernel kernel = default_layer_kernel();
    for (std::size_t g = 0; g < groups_; ++g) {
      const Tensor& w = layers_[g]->weight();
      // Each group reads its input slice at x + g·group_input and writes its own output slice at y
      // + g·group_output, stepping through the weight with its row stride.
      kernels::row_times_matrix(kernel, group_output_, group_input_, y + g * group_output_, w.data(), w.stride(0),
                                x + g * group_input_, 1);
    }
    // The biases are added only after every product has been written.
    if (direct_bias_) {
      for (std::size_t g = 0; g < groups_; ++g) {
        // The bias lives in the model file, the output in the heap arena.
        const float* __restrict b = layers_[g]->bias()->data();
        float* __restrict out = y + g * group_output_;
        for (std::size_t c = 0; c < group_output_; ++c) out[c] = b[c] + out[c];
      }
    }
    input.release();
    return output;
  }
  // The output's matrix view; for rank 3 the same elements as [B·T, width].
  Tensor output_matrix = Tensor::borrow(output.data(), output.len(), {rows, width});

  for (std::size_t g = 0; g < groups_; ++g) {
    const std::optional<LinearLayer>& layer = layers_[checked_index(g, kGroupedLinearSlots)];
    if (!layer) fatal("Layer should exist");
    // Each group writes only its own column block, so no two groups write the same output element.
    Tensor out_view = columns(output_matrix, g * group_output_, group_output_);
    linear_into(layer->weight(), layer->bias(), columns(matrix, g * group_input_, group_input_), out_view);
  }
  input.release();
  return output;
}

}  // namespace nuv
