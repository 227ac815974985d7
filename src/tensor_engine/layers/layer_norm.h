#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "model_container/records/layer_norm_params.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Layer normalisation over the trailing `normalized_shape` extents: every row of
// m = `normalized_len` consecutive elements becomes (x − mean) / √(var + eps)
// (biased variance, single precision, sums in index order from 0), then times
// `weight[j]` and plus `bias[j]` when present. A view over parameters owned by the
// decoded model; it must not outlive them.
struct LayerNorm {
  std::array<std::uint64_t, 4> normalized_shape{};
  std::size_t normalized_rank = 0;  // entries of normalized_shape in use
  std::uint64_t normalized_len = 0;
  const Tensor* weight = nullptr;  // m values, or absent
  const Tensor* bias = nullptr;    // m values, or absent
  float eps = 1e-5f;

  // Normalisation over `shape` (at most 4 extents; a fatal index error otherwise)
  // with the optional scale and shift of `params`, which must outlive the layer.
  static LayerNorm create(std::span<const std::size_t> shape, const LayerNormParams& params, float eps);

  // Consumes `input` (released before returning) and returns a tensor of its shape
  // in the heap arena. A strided input is first copied into a contiguous stack
  // tensor; the stack arena is back at its entry level on return.
  //
  // Fatal errors, all before any arena is touched: m = 0 ("chunk size must be
  // non-zero"), more than 4 normalised extents (index error), trailing input
  // extents that differ from `normalized_shape` or m that is not their product, a
  // weight or bias whose element count is not m.
  [[nodiscard]] Tensor forward(Arenas& arenas, Tensor input) const;
};

}  // namespace nuv
