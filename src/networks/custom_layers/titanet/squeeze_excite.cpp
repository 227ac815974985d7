/*
 * Channel gating: each row of a contiguous [B, C, L] input is averaged over time into a stack
 * tensor. The means pass through the reduce layer, a ReLU, the expand layer and a sigmoid, and
 * each input row is then written, scaled by its gate, into a new heap tensor. The intermediate
 * tensors are moved into each layer's forward, and the gate and the input are released before
 * return.
 */
#include "networks/custom_layers/titanet/squeeze_excite.h"

#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/math.h"

namespace nuv::titanet {

namespace {

std::size_t reduced(std::size_t channels, std::size_t reduction) {
  if (reduction == 0) fatal("attempt to divide by zero");
  // Integer division floors: 100 channels with reduction 8 give a hidden width of 12.
  return channels / reduction;
}

}  // namespace

// reduced runs once for each layer, and each call applies the same zero check.
SqueezeExcite::SqueezeExcite(const LinearParams& reduce, const LinearParams& expand, std::size_t channels,
                             std::size_t reduction)
    : reduce_(reduce, channels, reduced(channels, reduction)),
      expand_(expand, reduced(channels, reduction), channels) {}

Tensor SqueezeExcite::forward(Arenas& arenas, Tensor x) const {
  // The loops below address row r at r·L, which only holds for a contiguous layout.
  if (x.rank() != 3 || !x.is_contiguous()) fatal("squeeze-excite input must be a contiguous [B, C, L] tensor");
  const std::size_t batch = x.extent(0);
  const std::size_t channels = x.extent(1);
  const std::size_t frames = x.extent(2);
  const auto count = static_cast<float>(frames);

  // The means are laid out as [1, B, C], so mean row b·C + c lines up with the same input row.
  Tensor mean = arenas.stack().alloc({1, batch, channels});
  for (std::size_t row = 0, rows = batch * channels; row < rows; ++row) {
    const float* values = x.data() + row * frames;
    float sum = 0.0f;
    for (std::size_t t = 0; t < frames; ++t) sum = sum + values[t];
    mean.data()[row] = sum / count;
  }
  Tensor hidden = reduce_.forward(arenas, std::move(mean));
  relu_in_place(hidden);
  Tensor gate = expand_.forward(arenas, std::move(hidden));
  sigmoid_in_place(gate);
  // The gate must hold at least B·C values before gate.data()[row] is read.
  check_range(0, checked_mul(batch, channels), gate.element_count());

  Tensor y = arenas.heap().alloc_tensor({batch, channels, frames});
  for (std::size_t row = 0, rows = batch * channels; row < rows; ++row) {
    const float g = gate.data()[row];
    const float* in = x.data() + row * frames;
    float* out = y.data() + row * frames;
    for (std::size_t t = 0; t < frames; ++t) out[t] = in[t] * g;
  }
  gate.release();
  x.release();
  return y;
}

}  // namespace nuv::titanet
