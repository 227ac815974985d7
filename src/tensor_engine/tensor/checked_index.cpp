/*
 * Implements the fatal bound checks: each helper returns a verified index or offset, or stops
 * through index_error.
 */
#include "tensor_engine/tensor/checked_index.h"

#include <string>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

void index_error(std::size_t index, std::size_t len) {
  fatal("index out of bounds: the len is " + std::to_string(len) + " but the index is " + std::to_string(index));
}

void check_rank(std::size_t rank) {
  if (rank < 1 || rank > kMaxRank) fatal("tensor rank " + std::to_string(rank) + " is outside 1 to 4");
}

void check_range(std::size_t first, std::size_t count, std::size_t len) {
  const auto end = add_sizes(first, count);
  // On overflow of first + count the reported index is first; otherwise it is end − 1. For
  // example, first 3, count 5 and len 6 report index 7.
  if (!end || *end > len) index_error(end ? *end - 1 : first, len);
}

std::size_t element_offset(const Tensor& tensor, std::span<const std::size_t> index) {
  const std::size_t rank = tensor.rank();
  // A wrong entry count is reported as index = entry count against len = rank + 1. For example,
  // three entries for a rank-2 tensor read "the len is 3 but the index is 3".
  if (index.size() != rank) index_error(index.size(), rank + 1);
  std::size_t offset = 0;
  for (std::size_t k = 0; k < rank; ++k) {
    checked_index(index[k], tensor.extent(k));
    // Strides are never negative (checked where geometry is built).
    offset = checked_add(offset, checked_mul(index[k], static_cast<std::size_t>(tensor.stride(k))));
  }
  // Entries are checked against extents first, then the summed offset against len, so a stride
  // reaching past the buffer still fails.
  return checked_index(offset, tensor.len());
}

float& element_at(Tensor& tensor, std::size_t offset) { return tensor.data()[checked_index(offset, tensor.len())]; }

float element_at(const Tensor& tensor, std::size_t offset) {
  return tensor.data()[checked_index(offset, tensor.len())];
}

}  // namespace nuv
