#include "tensor_engine/layers/batch_norm_2d.h"

#include <cmath>
#include <initializer_list>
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

// Element c of a parameter vector when it has one.
bool has_channel(const Tensor& vector, std::size_t c) {
  return vector.rank() >= 1 && vector.rank() <= kMaxRank && c < vector.extent(vector.rank() - 1);
}

void check_input(const Tensor& input) {
  if (input.rank() != 4) index_error(3, input.rank());
  if (!input.is_contiguous()) fatal("BatchNorm2D input must be contiguous");
}

}  // namespace

BatchNorm2d::BatchNorm2d(const Tensor& weight, const Tensor& bias, const Tensor& running_mean,
                         const Tensor& running_var, std::size_t num_features, float eps)
    : weight_(&weight),
      bias_(&bias),
      running_mean_(&running_mean),
      running_var_(&running_var),
      num_features_(num_features),
      eps_(eps) {
  auto derived = std::make_shared<std::vector<float>>();
  for (std::size_t c = 0; has_channel(*running_mean_, c) && has_channel(*running_var_, c) && has_channel(*weight_, c) &&
                          has_channel(*bias_, c);
       ++c) {
    const float mean = channel_value(*running_mean_, c);
    const float var = channel_value(*running_var_, c);
    const float gamma = channel_value(*weight_, c);
    const float beta = channel_value(*bias_, c);
    const float root = std::sqrt(var + eps_);
    const float scale = (1.0f / root) * gamma;
    derived->push_back(scale);
    derived->push_back(beta - mean * scale);
  }
  derived_ = std::move(derived);
}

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
  const std::vector<float>& derived = *derived_;
  const std::size_t known = derived.size() / 2;
  if (batch == 0 || channels == 0) return;
  // Every channel range lies inside both tensors when the last one does.
  const std::size_t total = checked_mul(checked_mul(batch, channels), plane);
  if (channels > known) {
    // A vector lacks a channel: fails where channel `known` is reached (the vector that
    // lacks it named by the index error), after the earlier channels of sample 0.
    for (std::size_t c = 0; c <= known; ++c) {
      for (const Tensor* v : {running_mean_, running_var_, weight_, bias_}) channel_value(*v, c);
      if (c == known) break;
      check_range(c * plane, plane, source.len());
      check_range(c * plane, plane, destination.len());
      if (plane != 0) {
        lanes::scale_shift(destination.data() + c * plane, source.data() + c * plane, derived[2 * c],
                           derived[2 * c + 1], plane);
      }
    }
  }
  check_range(0, total, source.len());
  check_range(0, total, destination.len());
  if (plane == 0) return;
  for (std::size_t n = 0; n < batch; ++n) {
    for (std::size_t c = 0; c < channels; ++c) {
      const std::size_t first = (n * channels + c) * plane;
      lanes::scale_shift(destination.data() + first, source.data() + first, derived[2 * c], derived[2 * c + 1], plane);
    }
  }
}

}  // namespace nuv
