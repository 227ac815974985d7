#include "tensor_engine/layers/batch_norm_2d.h"

#include <cmath>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/layers/float_lanes.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

namespace {

// Element c of a parameter vector, through its last stride; an index error when the
// vector has no element c.
float channel_value(const Tensor& vector, std::size_t c) {
  check_rank(vector.rank());
  const std::size_t axis = vector.rank() - 1;
  checked_index(c, vector.extent(axis));
  return element_at(vector, checked_mul(c, static_cast<std::size_t>(vector.stride(axis))));
}

void check_input(const Tensor& input) {
  if (input.rank() != 4) index_error(3, input.rank());
  if (!input.is_contiguous()) fatal("BatchNorm2D input must be contiguous");
}

}  // namespace

Tensor BatchNorm2d::forward(Arenas& arenas, Tensor input) const {
  check_input(input);
  Tensor output = arenas.heap().alloc_tensor(input.shape());
  normalise(input, output);
  input.release();
  return output;
}

void BatchNorm2d::forward_in_place(Tensor& tensor) const {
  check_input(tensor);
  normalise(tensor, tensor);
}

void BatchNorm2d::normalise(const Tensor& source, Tensor& destination) const {
  const std::size_t batch = source.extent(0);
  const std::size_t channels = source.extent(1);
  const std::size_t plane = checked_mul(source.extent(2), source.extent(3));
  for (std::size_t n = 0; n < batch; ++n) {
    for (std::size_t c = 0; c < channels; ++c) {
      const float mean = channel_value(*running_mean_, c);
      const float var = channel_value(*running_var_, c);
      const float gamma = channel_value(*weight_, c);
      const float beta = channel_value(*bias_, c);
      const std::size_t first = checked_mul(checked_add(checked_mul(n, channels), c), plane);
      check_range(first, plane, source.len());
      check_range(first, plane, destination.len());
      if (plane == 0) continue;
      const float root = std::sqrt(var + eps_);
      const float scale = (1.0f / root) * gamma;
      const float shift = beta - mean * scale;
      lanes::scale_shift(destination.data() + first, source.data() + first, scale, shift, plane);
    }
  }
}

}  // namespace nuv
