/*
 * Normalises each trailing block of normalized_len elements to zero mean and unit variance, then
 * applies the optional element-wise weight and bias. create records the shape and borrowed
 * parameter pointers. forward checks that the input's trailing extents match, copies
 * non-contiguous operands onto the stack, and writes a new heap tensor row by row.
 */
#include "tensor_engine/layers/layer_norm.h"

#include <cmath>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/copy.h"
#include "tensor_engine/tensor/ops/strided_rows.h"

namespace nuv {

namespace {

void check_parameter(const Tensor* parameter, std::size_t m, const char* message) {
  if (parameter == nullptr) return;
  check_rank(parameter->rank());
  // Only the element count is compared, so a [2, 3] weight fits m = 6.
  if (parameter->element_count() != m) fatal(message);
}

// A contiguous form of `tensor`: itself when it already is, else a stack copy held
// in `copy` (released by the caller in stack order).
const float* contiguous_data(const Tensor& tensor, StackArena& stack, Tensor& copy) {
  check_reach(tensor);
  if (tensor.is_contiguous()) return tensor.data();
  copy = stack.alloc(tensor.shape());
  copy_strided(copy, tensor);
  return copy.data();
}

void normalize_row(const float* x, float* y, std::size_t m, float eps, const float* weight,
                   const float* bias) noexcept {
  // Uses the population mean and variance, dividing by m and not by m − 1. For example, x = [1, 3]
  // gives mean 2, variance 1 and y ≈ [−1, 1].
  const float r = 1.0f / static_cast<float>(m);
  float sum = 0.0f;
  for (std::size_t j = 0; j < m; ++j) sum += x[j];
  const float mean = sum * r;
  float squares = 0.0f;
  for (std::size_t j = 0; j < m; ++j) {
    const float centred = x[j] - mean;
    squares += centred * centred;
  }
  const float var = squares * r;
  // eps keeps the divisor non-zero when a row is constant.
  const float inv = 1.0f / std::sqrt(var + eps);
  for (std::size_t j = 0; j < m; ++j) y[j] = (x[j] - mean) * inv;
  if (weight != nullptr) {
    for (std::size_t j = 0; j < m; ++j) y[j] = y[j] * weight[j];
  }
  if (bias != nullptr) {
    for (std::size_t j = 0; j < m; ++j) y[j] = y[j] + bias[j];
  }
}

}  // namespace

LayerNorm LayerNorm::create(std::span<const std::size_t> shape, const LayerNormParams& params, float eps) {
  if (shape.size() > 4) index_error(shape.size(), 5);
  LayerNorm layer;
  layer.normalized_rank = shape.size();
  std::uint64_t len = 1;
  for (std::size_t k = 0; k < shape.size(); ++k) {
    layer.normalized_shape[k] = shape[k];
    len = checked_mul(len, shape[k]);
  }
  layer.normalized_len = len;
  layer.weight = params.weight ? &*params.weight : nullptr;
  layer.bias = params.bias ? &*params.bias : nullptr;
  layer.eps = eps;
  return layer;
}

Tensor LayerNorm::forward(Arenas& arenas, Tensor input) const {
  // The stored fields are checked again at every call rather than trusted from create.
  if (normalized_rank > 4) index_error(normalized_rank, 5);
  check_rank(input.rank());
  const std::size_t m = normalized_len;
  // A zero m would make the row count below a division by zero.
  if (m == 0) fatal("chunk size must be non-zero");
  // The rows must be exactly the normalised trailing extents: anything else would
  // normalise across row boundaries or leave a partial row.
  if (normalized_rank > input.rank()) fatal("layer norm input has fewer axes than the normalized shape");
  std::uint64_t product = 1;
  for (std::size_t k = 0; k < normalized_rank; ++k) {
    if (input.extent(input.rank() - normalized_rank + k) != normalized_shape[k]) {
      fatal("layer norm input's trailing extents differ from the normalized shape");
    }
    product = checked_mul(product, normalized_shape[k]);
  }
  // This catches a normalized_len that disagrees with normalized_shape.
  if (product != m) fatal("layer norm normalized_len is not the product of the normalized shape");
  check_parameter(weight, m, "layer norm weight must hold normalized_len values");
  check_parameter(bias, m, "layer norm bias must hold normalized_len values");

  StackArena& stack = arenas.stack();
  Tensor input_copy;
  Tensor weight_copy;
  Tensor bias_copy;
  const float* x = contiguous_data(input, stack, input_copy);
  const float* w = weight != nullptr ? contiguous_data(*weight, stack, weight_copy) : nullptr;
  const float* b = bias != nullptr ? contiguous_data(*bias, stack, bias_copy) : nullptr;
  Tensor output = arenas.heap().alloc_tensor(input.shape());
  // The division is exact because the trailing extents equal the normalised shape. For example,
  // input [4, 10] with shape [10] gives 4 rows.
  const std::size_t rows = output.element_count() / m;
  for (std::size_t row = 0; row < rows; ++row) {
    normalize_row(x + row * m, output.data() + row * m, m, eps, w, b);
  }
  // The copies are released in reverse order of allocation, the stack order, and the consumed
  // input after them.
  bias_copy.release();
  weight_copy.release();
  input_copy.release();
  input.release();
  return output;
}

}  // namespace nuv
