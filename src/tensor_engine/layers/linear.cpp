#include "tensor_engine/layers/linear.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/copy.h"
#include "tensor_engine/tensor/ops/matmul.h"

namespace nuv {

namespace {

// Adds the bias's first min(l, bias len) elements to every whole chunk of l elements of
// the output's buffer, l being the product of the bias's four extents.
void add_bias_to_chunks(Tensor& output, const Tensor& bias) {
  std::size_t chunk = 1;
  for (const std::size_t extent : bias.dims()) chunk = checked_mul(chunk, extent);
  if (chunk == 0) fatal("chunk size must be non-zero");
  const std::size_t count = std::min(chunk, bias.len());
  const std::size_t chunks = output.len() / chunk;
  if (count == 0 || chunks == 0) return;
  check_range(0, count, bias.len());
  check_range(0, checked_mul(chunks, chunk), output.len());
  const float* b = bias.data();
  for (std::size_t c = 0; c < chunks; ++c) {
    float* out = output.data() + c * chunk;
    for (std::size_t i = 0; i < count; ++i) out[i] = b[i] + out[i];
  }
}

}  // namespace

Tensor LinearLayer::forward(Arenas& arenas, Tensor input) const {
  const std::size_t rank = input.rank();
  if (rank == 0 || rank > kMaxRank) check_rank(rank);

  // Declared before the operand so that, on every exit, a stack copy goes back first.
  Tensor copied_input;
  Tensor operand;
  std::size_t rows = 0;
  Dims4 output_dims{};
  if (rank <= 2) {
    // Rank 1 is refused by the product, once the output exists.
    rows = input.extent(0);
    operand = std::move(input);
  } else {
    Dims4 input_dims = input.dims();
    if (input_dims[kMaxRank - 1] != in_features_) {
      fatal("linear layer expects " + std::to_string(in_features_) + " input features, got " +
            std::to_string(input_dims[kMaxRank - 1]));
    }
    rows = 1;
    for (std::size_t k = kMaxRank - rank; k < kMaxRank - 1; ++k) rows = checked_mul(rows, input_dims[k]);
    output_dims = input_dims;
    output_dims[kMaxRank - 1] = out_features_;
    if (input.is_contiguous()) {
      operand = std::move(input);
    } else {
      Tensor copy = arenas.stack().alloc(input.shape());
      copy_strided(copy, input);
      operand = std::move(copy);
      copied_input = std::move(input);
    }
    operand.assign_contiguous_shape(2, Dims4{1, 1, rows, in_features_});
  }

  Tensor output = arenas.heap().alloc_tensor({rows, out_features_});
  matmul(operand, *weight_, output);
  if (bias_ != nullptr) add_bias_to_chunks(output, *bias_);
  if (rank > 2) output.assign_contiguous_shape(rank, output_dims);

  operand.release();
  copied_input.release();
  return output;
}

void linear_into(const Tensor& weight, const Tensor* bias, Tensor input, Tensor& output) {
  if (input.rank() != 2) fatal(std::to_string(input.rank()) + "-dimensional inputs are not supported");
  matmul(input, weight, output);
  if (bias != nullptr) {
    if (output.rank() < 2) index_error(1, output.rank());
    const std::size_t rows = output.extent(0), cols = output.extent(1);
    if (rows == 0 || cols == 0) {
      input.release();
      return;
    }
    // The product has checked the output's reach; the bias is checked once here, so the
    // loops below run over plain pointers.
    const std::ptrdiff_t row_stride = output.stride(0), col_stride = output.stride(1);
    const std::ptrdiff_t bias_stride = bias->stride(bias->rank() - 1);
    checked_index(checked_mul(cols - 1, static_cast<std::size_t>(bias_stride)), bias->len());
    const float* b = bias->data();
    for (std::size_t r = 0; r < rows; ++r) {
      float* y = output.data() + static_cast<std::ptrdiff_t>(r) * row_stride;
      if (col_stride == 1 && bias_stride == 1) {
        for (std::size_t c = 0; c < cols; ++c) y[c] = b[c] + y[c];
      } else {
        for (std::size_t c = 0; c < cols; ++c) {
          float& v = y[static_cast<std::ptrdiff_t>(c) * col_stride];
          v = b[static_cast<std::ptrdiff_t>(c) * bias_stride] + v;
        }
      }
    }
  }
  input.release();
}

}  // namespace nuv
