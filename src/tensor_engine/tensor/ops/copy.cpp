/*
 * Copies elements between two tensors of any strides, pairing them by row-major rank. The counts
 * and reaches are checked before anything is written. The path is then picked by layout: a single
 * memmove, row-wise copies through `copy_rows` when one shape can describe both sides, or a walk
 * with two RowMajorCursor objects stepping in lockstep.
 */
#include "tensor_engine/tensor/ops/copy.h"

#include <array>
#include <cstring>

#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/strided_rows.h"
#include "tensor_engine/tensor/strides.h"

namespace nuv {

namespace {

// Position of one side in its own row-major order.
class RowMajorCursor {
 public:
  RowMajorCursor(const Dims4& dims, const Strides4& strides) : dims_(dims), strides_(strides) {}

  [[nodiscard]] std::size_t offset() const noexcept { return offset_; }

  // Steps like an odometer, last axis first. On a carry, index_[k] equals dims_[k], so the
  // subtraction removes the whole axis's travel and returns the offset to that axis's start. A
  // padding axis of extent 1 always carries.
  void advance() noexcept {
    for (std::size_t k = kMaxRank; k-- > 0;) {
      offset_ += static_cast<std::size_t>(strides_[k]);
      if (++index_[k] < dims_[k]) return;
      offset_ -= index_[k] * static_cast<std::size_t>(strides_[k]);
      index_[k] = 0;
    }
  }

 private:
  Dims4 dims_;
  Strides4 strides_;
  std::array<std::size_t, kMaxRank> index_{};
  std::size_t offset_ = 0;
};

}  // namespace

void copy_strided(Tensor& destination, const Tensor& source) {
  check_rank(destination.rank());
  check_rank(source.rank());
  const std::size_t n = destination.element_count();
  if (n == 0) return;
  const std::size_t available = source.element_count();
  // The first missing rank, n - 1, is reported against the source's count.
  if (available < n) index_error(n - 1, available);
  check_reach(destination);
  check_reach(source);

  const Dims4 dst_dims = own_dims(destination);
  const Dims4 src_dims = own_dims(source);
  const bool dst_contiguous = destination.is_contiguous();
  const bool src_contiguous = source.is_contiguous();
  if (dst_contiguous && src_contiguous) {
    // When both sides are contiguous, row-major order matches memory order, so one move pairs
    // every rank whatever the shapes.
    std::memmove(destination.data(), source.data(), n * sizeof(float));
    return;
  }
  if (dst_dims == src_dims) {
    copy_rows(destination.data(), destination.strides(), source.data(), source.strides(), dst_dims);
    return;
  }
  // For example, a contiguous destination [6] with a strided source [2, 3] is written through
  // strides [3, 1]. Pairing by rank is unchanged.
  if (available == n && dst_contiguous) {
    // A contiguous side can be read in the other side's shape.
    copy_rows(destination.data(), contiguous_strides(src_dims), source.data(), source.strides(), src_dims);
    return;
  }
  if (available == n && src_contiguous) {
    copy_rows(destination.data(), destination.strides(), source.data(), contiguous_strides(dst_dims), dst_dims);
    return;
  }
  // Shapes that differ with a longer source: both orders walked side by side for n steps.
  RowMajorCursor dst(dst_dims, destination.strides());
  RowMajorCursor src(src_dims, source.strides());
  float* out = destination.data();
  const float* in = source.data();
  // This walk also handles equal counts of different shapes where neither side is contiguous.
  for (std::size_t k = 0; k < n; ++k) {
    out[dst.offset()] = in[src.offset()];
    dst.advance();
    src.advance();
  }
}

}  // namespace nuv
