#pragma once

#include <cstddef>
#include <cstring>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/shape.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Row-by-row visits of two geometries over one shape, shared by the element-moving
// operations (copies, transposes, permutes, padding, concatenation, addition).
//
// Bounds are checked once per geometry (check_reach) rather than once per element:
// with non-negative strides the largest offset a shape reaches is Σ (extent − 1) ×
// stride, so one comparison against len covers every element the loops touch.

// Fatal index error unless every element that the tensor's shape and strides reach
// lies below its len (negative strides are refused as well).
inline void check_reach(const Tensor& tensor) {
  check_rank(tensor.rank());
  std::size_t last = 0;
  for (std::size_t k = 0; k < tensor.rank(); ++k) {
    if (tensor.extent(k) == 0) return;
    if (tensor.stride(k) < 0) fatal("tensor strides must not be negative");
  }
  for (std::size_t k = 0; k < tensor.rank(); ++k) {
    last = checked_add(last, checked_mul(tensor.extent(k) - 1, static_cast<std::size_t>(tensor.stride(k))));
  }
  checked_index(last, tensor.len());
}

// The geometry of `tensor` with its leading entries (beyond the rank) set to extent 1.
inline Dims4 own_dims(const Tensor& tensor) {
  Dims4 dims = tensor.dims();
  for (std::size_t k = 0; k + tensor.rank() < kMaxRank; ++k) dims[k] = 1;
  return dims;
}

// Calls row(offset_a, offset_b, count, stride_a, stride_b) for every row of `dims`
// (row-major order), where a row runs along the innermost axis left after merging:
// extent-1 axes are dropped and an axis is folded into the one inside it when both
// sides step across it without a gap, so contiguous pairs become one long row.
// Nothing is called when an extent is 0. Strides must be non-negative.
template <class RowFn>
void for_each_row(const Dims4& dims, const Strides4& a, const Strides4& b, RowFn&& row) {
  for (const std::size_t extent : dims) {
    if (extent == 0) return;
  }
  Dims4 d{1, 1, 1, 1};
  Strides4 sa{0, 0, 0, 0};
  Strides4 sb{0, 0, 0, 0};
  std::size_t count = 0;  // merged axes, filled from the innermost (index 3) outwards
  for (std::size_t k = kMaxRank; k-- > 0;) {
    if (dims[k] == 1) continue;
    if (count > 0) {
      const std::size_t inner = kMaxRank - count;
      const auto span = static_cast<std::ptrdiff_t>(d[inner]);
      if (a[k] == sa[inner] * span && b[k] == sb[inner] * span) {
        d[inner] *= dims[k];
        continue;
      }
    }
    ++count;
    d[kMaxRank - count] = dims[k];
    sa[kMaxRank - count] = a[k];
    sb[kMaxRank - count] = b[k];
  }
  for (std::size_t i0 = 0; i0 < d[0]; ++i0) {
    for (std::size_t i1 = 0; i1 < d[1]; ++i1) {
      for (std::size_t i2 = 0; i2 < d[2]; ++i2) {
        const auto offset_a =
            static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i0) * sa[0] + static_cast<std::ptrdiff_t>(i1) * sa[1] +
                                     static_cast<std::ptrdiff_t>(i2) * sa[2]);
        const auto offset_b =
            static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i0) * sb[0] + static_cast<std::ptrdiff_t>(i1) * sb[1] +
                                     static_cast<std::ptrdiff_t>(i2) * sb[2]);
        row(offset_a, offset_b, d[3], sa[3], sb[3]);
      }
    }
  }
}

// dst(i) = src(i) for every index i of `dims`, each side with its own strides. The
// callers have checked both reaches; the two sides should not overlap.
inline void copy_rows(float* dst, const Strides4& dst_strides, const float* src, const Strides4& src_strides,
                      const Dims4& dims) {
  for_each_row(dims, dst_strides, src_strides,
               [&](std::size_t dst_offset, std::size_t src_offset, std::size_t count, std::ptrdiff_t dst_step,
                   std::ptrdiff_t src_step) {
                 float* out = dst + dst_offset;
                 const float* in = src + src_offset;
                 if (dst_step == 1 && src_step == 1) {
                   std::memmove(out, in, count * sizeof(float));
                 } else if (dst_step == 1) {
                   for (std::size_t i = 0; i < count; ++i) out[i] = in[static_cast<std::ptrdiff_t>(i) * src_step];
                 } else {
                   for (std::size_t i = 0; i < count; ++i) {
                     out[static_cast<std::ptrdiff_t>(i) * dst_step] = in[static_cast<std::ptrdiff_t>(i) * src_step];
                   }
                 }
               });
}

}  // namespace nuv
