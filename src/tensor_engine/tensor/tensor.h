#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <span>

#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/shape.h"
#include "tensor_engine/tensor/strides.h"
#include "tensor_engine/tensor/tensor_storage.h"

namespace nuv {

// One axis range of `Tensor::slice`: [start, end). A negative value counts from
// the end of the axis; kOpenEnd stands for the axis' extent.
struct SliceRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
};
inline constexpr std::int64_t kOpenEnd = std::numeric_limits<std::int64_t>::max();

// A single-precision tensor of rank 1 to 4: storage, data pointer, `len` (the
// number of elements from `data` on that its shape and strides may reach), rank,
// and right-aligned shape and strides of four entries, counted in elements.
//
// A tensor is move-only: moving hands over the duty to release its storage, and
// leaves the source empty (Borrowed, no data, len 0, shape [0]); releasing an
// empty tensor does nothing.
//
// Release: `release()` gives the storage back and may fail with a FatalError when
// the arena refuses (its in-use flag is set, or the slot is not allocated). The
// destructor releases too, but must not throw: when the arena refuses there, the
// refusal is kept in that arena and reported as a FatalError by its next
// allocation or release (see StackArena). Operations that want a release failure
// reported at its place call `release()` explicitly.
//
// Every geometry a tensor can take is checked when it is made: strides are never
// negative and every element its shape reaches lies below `len`.
class Tensor {
 public:
  Tensor() noexcept;
  Tensor(Tensor&& other) noexcept;
  Tensor& operator=(Tensor&& other) noexcept;
  Tensor(const Tensor&) = delete;
  Tensor& operator=(const Tensor&) = delete;
  ~Tensor();

  // An Owned tensor of the given extents (rank = their count, 1 to 4), all 0.
  // No buffer when there are no elements. Fatal when 4·n does not fit a positive
  // signed pointer-sized value; std::bad_alloc when the allocation fails.
  static Tensor zeros(std::span<const std::size_t> extents);
  static Tensor zeros(std::initializer_list<std::size_t> extents);

  // A contiguous Borrowed tensor over `len` elements at `data`, owned elsewhere.
  // Fatal when the extents hold more than `len` elements.
  static Tensor borrow(float* data, std::size_t len, std::span<const std::size_t> extents);
  static Tensor borrow(float* data, std::size_t len, std::initializer_list<std::size_t> extents);

  // A Borrowed tensor of any geometry (right-aligned dims and strides; entries
  // before the rank are ignored and stored as 1 / the given stride). Fatal when a
  // stride of the rank's axes is negative or an element it reaches is not below len.
  static Tensor borrow_strided(float* data, std::size_t len, std::size_t rank, const Dims4& dims,
                               const Strides4& strides);

  // A Borrowed view with this tensor's geometry. It must not outlive this tensor.
  [[nodiscard]] Tensor view() const noexcept;

  // A Borrowed view selecting ranges[k] along axis k (at least `rank` ranges; extra
  // ones are ignored). After normalisation each range must satisfy
  // 0 <= start < end <= extent; the view keeps the strides, its data starts at
  // Σ start·stride and its len is Σ (count - 1)·stride + 1.
  [[nodiscard]] Tensor slice(std::span<const SliceRange> ranges) const;
  [[nodiscard]] Tensor slice(std::initializer_list<SliceRange> ranges) const;

  // Gives the storage back by kind and leaves the tensor empty (also when it fails).
  void release();

  [[nodiscard]] TensorStorageKind storage_kind() const noexcept { return nuv::storage_kind(storage_); }
  [[nodiscard]] const TensorStorage& storage() const noexcept { return storage_; }

  [[nodiscard]] float* data() noexcept { return data_; }
  [[nodiscard]] const float* data() const noexcept { return data_; }
  [[nodiscard]] std::size_t len() const noexcept { return len_; }
  [[nodiscard]] std::size_t rank() const noexcept { return rank_; }
  // All four right-aligned entries.
  [[nodiscard]] const Dims4& dims() const noexcept { return dims_; }
  [[nodiscard]] const Strides4& strides() const noexcept { return strides_; }

  // The tensor's own extents: the last `rank` entries of dims().
  [[nodiscard]] std::span<const std::size_t> shape() const {
    if (rank_ > kMaxRank) check_rank(rank_);
    return {dims_.data() + (kMaxRank - rank_), rank_};
  }
  // Extent and stride of the tensor's own axis `axis` (0 = outermost); fatal index
  // error when axis >= rank.
  [[nodiscard]] std::size_t extent(std::size_t axis) const {
    return dims_[kMaxRank - rank_ + checked_index(axis, rank_)];
  }
  [[nodiscard]] std::ptrdiff_t stride(std::size_t axis) const {
    return strides_[kMaxRank - rank_ + checked_index(axis, rank_)];
  }
  // Product of shape().
  [[nodiscard]] std::size_t element_count() const { return nuv::element_count(shape()); }
  // Last `rank` strides are the row-major strides of the shape.
  [[nodiscard]] bool is_contiguous() const noexcept { return nuv::is_contiguous(rank_, dims_, strides_); }

  // Gives the tensor rank `rank` and the right-aligned `dims`, with contiguous
  // strides, over the same storage, data and len. The tensor must be laid out in
  // row-major order without gaps (is_dense_row_major) and the new shape must hold
  // no more than len elements; fatal otherwise. The view operations (squeeze,
  // unsqueeze, flatten, reshape) are built on it.
  void assign_contiguous_shape(std::size_t rank, const Dims4& dims);

 private:
  friend class StackArena;
  friend class HeapArena;

  Tensor(TensorStorage storage, float* data, std::size_t len, std::size_t rank, const Dims4& dims,
         const Strides4& strides) noexcept;
  void release_quietly() noexcept;
  // Empties the tensor and gives its former storage back. An arena's refusal is thrown,
  // or, with kDeferRefusal, kept in the arena for its next call.
  template <bool kDeferRefusal>
  void give_back_storage() noexcept(kDeferRefusal);
  void become_empty() noexcept;

  TensorStorage storage_;
  float* data_;
  std::size_t len_;
  std::size_t rank_;
  Dims4 dims_;
  Strides4 strides_;
};

// A tensor that may be missing (kept recurrent state, a stored speaker embedding,
// optional parameters).
using OptionalTensor = std::optional<Tensor>;

// Releases a present tensor (may fail like Tensor::release) and leaves it absent;
// an absent one is left alone.
void drop(OptionalTensor& tensor);

}  // namespace nuv
