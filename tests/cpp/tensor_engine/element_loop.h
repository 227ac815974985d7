#pragma once

// Plain index-by-index helpers for checking the element-moving operations against
// their definition: every value is read through element_offset, one index at a time.

#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <vector>

#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv::testing {

using Index = std::vector<std::size_t>;

// Calls fn(index) for every index of `shape`, last axis fastest.
template <class Fn>
void for_each_index(std::span<const std::size_t> shape, Fn&& fn) {
  for (const std::size_t extent : shape) {
    if (extent == 0) return;
  }
  Index index(shape.size(), 0);
  while (true) {
    fn(static_cast<const Index&>(index));
    std::size_t k = shape.size();
    while (k > 0) {
      --k;
      if (++index[k] < shape[k]) break;
      index[k] = 0;
      if (k == 0) return;
    }
    if (shape.empty()) return;
  }
}

inline float value_at(const Tensor& tensor, const Index& index) { return tensor.data()[element_offset(tensor, index)]; }

// A tensor's values in its own row-major order.
inline std::vector<float> logical_values(const Tensor& tensor) {
  std::vector<float> values;
  for_each_index(tensor.shape(), [&](const Index& index) { values.push_back(value_at(tensor, index)); });
  return values;
}

// Offsets of a tensor's elements in its own row-major order.
inline std::vector<std::size_t> row_major_offsets(const Tensor& tensor) {
  std::vector<std::size_t> offsets;
  for_each_index(tensor.shape(), [&](const Index& index) { offsets.push_back(element_offset(tensor, index)); });
  return offsets;
}

// n distinct values 1, 2, 3, …
inline std::vector<float> counting(std::size_t n) {
  std::vector<float> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<float>(i + 1);
  return values;
}

// A Borrowed view of `buffer` from element `first` on, with the given extents and
// strides (one per axis, outermost first).
inline Tensor strided_view(std::vector<float>& buffer, std::span<const std::size_t> extents,
                           std::span<const std::ptrdiff_t> strides, std::size_t first = 0) {
  Dims4 dims{1, 1, 1, 1};
  Strides4 steps{0, 0, 0, 0};
  const std::size_t offset = kMaxRank - extents.size();
  std::size_t k = 0;
  for (const std::size_t extent : extents) dims[offset + k++] = extent;
  k = 0;
  for (const std::ptrdiff_t step : strides) steps[offset + k++] = step;
  return Tensor::borrow_strided(buffer.data() + first, buffer.size() - first, extents.size(), dims, steps);
}

inline Tensor strided_view(std::vector<float>& buffer, std::initializer_list<std::size_t> extents,
                           std::initializer_list<std::ptrdiff_t> strides, std::size_t first = 0) {
  return strided_view(buffer, std::span<const std::size_t>(extents.begin(), extents.size()),
                      std::span<const std::ptrdiff_t>(strides.begin(), strides.size()), first);
}

}  // namespace nuv::testing
