/*
 * Copies a tensor of any strides into a fresh contiguous tensor of the same shape. It walks the
 * four dimensions in row order and reads each element at the sum of index times stride.
 */
#include "networks/runners/speaker_embedding.h"

#include <cstddef>

#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

Tensor copy_speaker_embedding(const Tensor& source) {
  Tensor copy = Tensor::zeros(source.shape());
  const Dims4& dims = source.dims();
  const Strides4& strides = source.strides();
  float* out = copy.data();
  std::size_t written = 0;
  // Leading entries beyond the rank are extent 1, so walking all four covers any rank.
  for (std::size_t a = 0; a < dims[0]; ++a) {
    for (std::size_t b = 0; b < dims[1]; ++b) {
      for (std::size_t c = 0; c < dims[2]; ++c) {
        for (std::size_t d = 0; d < dims[3]; ++d) {
          // For example, a [2, 3] view with strides (1, 2) reads element (1, 2) at 1·1 + 2·2 = 5
          // and writes it at position 1·3 + 2 = 5.
          std::size_t offset = checked_mul(a, static_cast<std::size_t>(strides[0]));
          offset = checked_add(offset, checked_mul(b, static_cast<std::size_t>(strides[1])));
          offset = checked_add(offset, checked_mul(c, static_cast<std::size_t>(strides[2])));
          offset = checked_add(offset, checked_mul(d, static_cast<std::size_t>(strides[3])));
          // Both the written and the read index are checked against their tensor's len.
          out[checked_index(written, copy.len())] = source.data()[checked_index(offset, source.len())];
          ++written;
        }
      }
    }
  }
  return copy;
}

}  // namespace nuv
