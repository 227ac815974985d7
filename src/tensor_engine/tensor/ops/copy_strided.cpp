#include "tensor_engine/tensor/ops/copy_strided.h"

#include <array>
#include <cstddef>

#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

namespace {

// Row-major walk over a tensor's own axes, yielding element offsets.
class RowMajorWalk {
 public:
  explicit RowMajorWalk(const Tensor& t) : t_(t), count_(t.element_count()) {}

  std::size_t count() const { return count_; }

  // Offset of the current element, then steps to the next one.
  std::size_t next() {
    std::size_t offset = 0;
    const std::size_t rank = t_.rank();
    for (std::size_t k = 0; k < rank; ++k) offset += index_[k] * static_cast<std::size_t>(t_.stride(k));
    for (std::size_t k = rank; k-- > 0;) {
      if (++index_[k] < t_.extent(k)) break;
      index_[k] = 0;
    }
    return offset;
  }

 private:
  const Tensor& t_;
  std::size_t count_;
  std::array<std::size_t, kMaxRank> index_{};
};

}  // namespace

void copy_strided(const Tensor& src, Tensor& dst) {
  RowMajorWalk from(src);
  RowMajorWalk to(dst);
  const std::size_t n = to.count();
  if (n == 0) return;
  if (from.count() < n) index_error(from.count(), n);
  for (std::size_t i = 0; i < n; ++i) {
    const float value = element_at(src, from.next());
    element_at(dst, to.next()) = value;
  }
}

}  // namespace nuv
