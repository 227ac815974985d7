#pragma once

#include <cstddef>
#include <span>

namespace nuv {

class Tensor;

// Bound checks every operation runs before it touches an element: a position
// outside a tensor is a fatal index error, never a read or write outside it.

// Fatal "index out of bounds: the len is {len} but the index is {index}".
[[noreturn]] void index_error(std::size_t index, std::size_t len);

// `index` when it is below `len`; an index error otherwise.
inline std::size_t checked_index(std::size_t index, std::size_t len) {
  if (index >= len) index_error(index, len);
  return index;
}

// Fatal unless 1 <= rank <= 4.
void check_rank(std::size_t rank);

// Fatal unless [first, first + count) lies inside [0, len) (overflow-checked).
// Use before moving `count` consecutive elements as one block.
void check_range(std::size_t first, std::size_t count, std::size_t len);

// Offset of the element at `index` (one entry per axis of `tensor`, outermost first):
// Σ index_k · stride_k. Fatal when the entry count differs from the rank, an entry
// reaches its extent, or the offset is not below `tensor.len()`.
std::size_t element_offset(const Tensor& tensor, std::span<const std::size_t> index);

// The element at `offset` from the data pointer, after checking it against len.
float& element_at(Tensor& tensor, std::size_t offset);
float element_at(const Tensor& tensor, std::size_t offset);

}  // namespace nuv
