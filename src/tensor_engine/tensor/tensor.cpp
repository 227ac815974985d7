/*
 * Implements the Tensor handle: owned zeroed buffers, borrowed contiguous or strided buffers,
 * views, move semantics, in-place shape rewriting and storage release. storage_ is a variant
 * recording who owns the data. A move hands it over and leaves the source as the empty borrowed
 * tensor, so only one handle frees a given allocation. Release runs through give_back_storage. It
 * empties the handle first, then frees owned memory with std::free or returns stack slots and heap
 * blocks to their arenas. drop releases an optional tensor through the same path.
 */
#include "tensor_engine/tensor/tensor.h"

#include <cstdlib>
#include <new>
#include <type_traits>
#include <utility>

#include "tensor_engine/arena/heap_arena.h"
#include "tensor_engine/arena/stack_arena.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/strides.h"

namespace nuv {

namespace {

// The empty tensor has rank 1 and extent 0, padded to [1, 1, 1, 0] with row-major-looking strides.
constexpr Dims4 kEmptyDims{1, 1, 1, 0};
constexpr Strides4 kEmptyStrides{0, 0, 0, 1};

// Fatal unless every element the geometry reaches lies below len.
void check_geometry(std::size_t len, std::size_t rank, const Dims4& dims, const Strides4& strides) {
  // With non-negative strides the farthest element sits at Σ (extent − 1) × stride. Example: dims
  // [2, 3] with strides [4, 1] reach 4 + 2 = 6, so len must exceed 6.
  std::size_t last = 0;
  bool has_elements = true;
  for (std::size_t k = kMaxRank - rank; k < kMaxRank; ++k) {
    // Every own axis's stride is tested before the zero-extent early return.
    if (strides[k] < 0) fatal("tensor strides must not be negative");
    if (dims[k] == 0) has_elements = false;
  }
  if (!has_elements) return;
  for (std::size_t k = kMaxRank - rank; k < kMaxRank; ++k) {
    last = checked_add(last, checked_mul(dims[k] - 1, static_cast<std::size_t>(strides[k])));
  }
  checked_index(last, len);
}

}  // namespace

Tensor::Tensor() noexcept
    : storage_(BorrowedStorage{}), data_(nullptr), len_(0), rank_(1), dims_(kEmptyDims), strides_(kEmptyStrides) {}

Tensor::Tensor(TensorStorage storage, float* data, std::size_t len, std::size_t rank, const Dims4& dims,
               const Strides4& strides) noexcept
    : storage_(storage), data_(data), len_(len), rank_(rank), dims_(dims), strides_(strides) {}

Tensor::Tensor(Tensor&& other) noexcept
    : storage_(other.storage_),
      data_(other.data_),
      len_(other.len_),
      rank_(other.rank_),
      dims_(other.dims_),
      strides_(other.strides_) {
  // The source is left as a borrowed empty tensor, so its destructor frees nothing.
  other.become_empty();
}

Tensor& Tensor::operator=(Tensor&& other) noexcept {
  // A self-move leaves the tensor unchanged. Otherwise the current storage is released first,
  // using the quiet form because this operator is noexcept.
  if (this != &other) {
    release_quietly();
    storage_ = other.storage_;
    data_ = other.data_;
    len_ = other.len_;
    rank_ = other.rank_;
    dims_ = other.dims_;
    strides_ = other.strides_;
    other.become_empty();
  }
  return *this;
}

Tensor::~Tensor() { release_quietly(); }

void Tensor::become_empty() noexcept {
  storage_ = BorrowedStorage{};
  data_ = nullptr;
  len_ = 0;
  rank_ = 1;
  dims_ = kEmptyDims;
  strides_ = kEmptyStrides;
}

void Tensor::release() { give_back_storage<false>(); }

void Tensor::release_quietly() noexcept { give_back_storage<true>(); }

template <bool kDeferRefusal>
void Tensor::give_back_storage() noexcept(kDeferRefusal) {
  // The storage is copied and the handle emptied before anything is freed, so the tensor no longer
  // refers to the memory whatever the free does.
  const TensorStorage storage = storage_;
  become_empty();
  const auto free_in = [](auto* arena, std::size_t handle) {
    // The noexcept paths (destructor, move assignment) use the arena's fault-deferring free;
    // release() uses the plain free.
    if constexpr (kDeferRefusal) {
      arena->free_deferring_fault(handle);
    } else {
      arena->free(handle);
    }
  };
  std::visit(
      [&](const auto& held) {
        using Held = std::decay_t<decltype(held)>;
        if constexpr (std::is_same_v<Held, OwnedStorage>) {
          // A capacity of 0 means zeros() allocated nothing. Borrowed storage falls through every
          // branch, so nothing is freed for it.
          if (held.capacity != 0) std::free(held.buffer);
        } else if constexpr (std::is_same_v<Held, StackAllocation>) {
          free_in(held.arena, held.slot);
        } else if constexpr (std::is_same_v<Held, HeapBlock>) {
          free_in(held.arena, held.block);
        }
      },
      storage);
}

Tensor Tensor::zeros(std::span<const std::size_t> extents) {
  check_rank(extents.size());
  const std::size_t n = nuv::element_count(extents);
  const auto bytes = mul_sizes(n, sizeof(float));
  // The byte size must be representable as ptrdiff_t; an overflowing or larger request fails as a
  // capacity overflow.
  if (!bytes || *bytes > static_cast<std::size_t>(std::numeric_limits<std::ptrdiff_t>::max())) {
    fatal("capacity overflow");
  }
  const Dims4 dims = right_aligned_dims(extents);
  const Strides4 strides = contiguous_strides(dims);
  float* buffer = nullptr;
  // A zero-element tensor keeps a null buffer. calloc supplies the zeros, and an allocation
  // failure throws bad_alloc instead of calling fatal.
  if (n != 0) {
    buffer = static_cast<float*>(std::calloc(n, sizeof(float)));
    if (buffer == nullptr) throw std::bad_alloc();
  }
  return Tensor(OwnedStorage{buffer, n}, buffer, n, extents.size(), dims, strides);
}

Tensor Tensor::zeros(std::initializer_list<std::size_t> extents) {
  return zeros(std::span<const std::size_t>(extents.begin(), extents.size()));
}

Tensor Tensor::borrow(float* data, std::size_t len, std::span<const std::size_t> extents) {
  check_rank(extents.size());
  const std::size_t n = nuv::element_count(extents);
  // len may exceed the element count. A shorter buffer is reported as an index error at the last
  // element, for example index 5 against len 5 for extents [2, 3].
  if (n > len) index_error(n - 1, len);
  // A null pointer is accepted only together with len 0.
  if (data == nullptr && len != 0) fatal("borrowed tensor without data");
  const Dims4 dims = right_aligned_dims(extents);
  return Tensor(BorrowedStorage{}, data, len, extents.size(), dims, contiguous_strides(dims));
}

Tensor Tensor::borrow(float* data, std::size_t len, std::initializer_list<std::size_t> extents) {
  return borrow(data, len, std::span<const std::size_t>(extents.begin(), extents.size()));
}

Tensor Tensor::borrow_strided(float* data, std::size_t len, std::size_t rank, const Dims4& dims,
                              const Strides4& strides) {
  check_rank(rank);
  if (data == nullptr && len != 0) fatal("borrowed tensor without data");
  Dims4 own_dims = dims;
  // Leading entries beyond the rank are forced to 1 to keep the padded convention, while the given
  // strides are kept unchanged.
  for (std::size_t k = 0; k < kMaxRank - rank; ++k) own_dims[k] = 1;
  check_geometry(len, rank, own_dims, strides);
  return Tensor(BorrowedStorage{}, data, len, rank, own_dims, strides);
}

// The view shares data under BorrowedStorage, so releasing it never frees, and it must not outlive
// the source's storage.
Tensor Tensor::view() const noexcept { return Tensor(BorrowedStorage{}, data_, len_, rank_, dims_, strides_); }

void Tensor::assign_contiguous_shape(std::size_t rank, const Dims4& dims) {
  // Only a rank above 4 reaches check_rank here, so rank 0 passes; squeezing a rank-1 tensor
  // produces it.
  if (rank > kMaxRank) check_rank(rank);
  // The current geometry is tested, not the new one: the elements must already lie in row-major
  // order without gaps.
  if (!is_dense_row_major(rank_, dims_, strides_)) {
    fatal("tensor must be contiguous to change its shape");
  }
  Dims4 own_dims = dims;
  for (std::size_t k = 0; k < kMaxRank - rank; ++k) own_dims[k] = 1;
  const std::size_t n = nuv::element_count(std::span<const std::size_t>(own_dims));
  // The new shape may cover fewer elements than len_ but not more; reshape checks for an exact
  // match itself.
  if (n > len_) index_error(n - 1, len_);
  rank_ = rank;
  dims_ = own_dims;
  // The strides are recomputed from the padded dims; for example, [1, 2, 3, 4] gives [24, 12, 4,
  // 1].
  strides_ = contiguous_strides(own_dims);
}

void drop(OptionalTensor& tensor) {
  if (!tensor) return;
  // Moving the tensor out and resetting first leaves the optional empty before the plain release
  // runs.
  Tensor held = std::move(*tensor);
  tensor.reset();
  held.release();
}

}  // namespace nuv
