/*
 * Adds one tensor into another of the same shape. After rank, shape and reach checks, contiguous
 * pairs take a flat loop, and any other layout walks matching rows through for_each_row with
 * per-side offsets and steps.
 */
#include "tensor_engine/tensor/ops/add.h"

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/strided_rows.h"

namespace nuv {

namespace {

// __restrict promises the buffers do not overlap, which is why only the disjoint case calls this.
void add_contiguous(float* __restrict target, const float* __restrict addend, std::size_t n) noexcept {
  for (std::size_t i = 0; i < n; ++i) target[i] = addend[i] + target[i];
}

}  // namespace

void add_assign(Tensor& target, const Tensor& addend) {
  check_rank(target.rank());
  check_rank(addend.rank());
  const Dims4 dims = own_dims(target);
  if (dims != own_dims(addend)) fatal("add_assign needs tensors of equal shape");
  const std::size_t n = target.element_count();
  // Returning here skips check_reach, so an empty target is accepted whatever its buffer.
  if (n == 0) return;
  // Both reaches are checked once, so the loops below index raw pointers without per-element
  // checks.
  check_reach(target);
  check_reach(addend);

  float* out = target.data();
  const float* in = addend.data();
  if (target.is_contiguous() && addend.is_contiguous()) {
    // Disjoint buffers may be added in any order (the compiler vectorises that loop);
    // the same or partly overlapping buffers are added front to back.
    if (out + n <= in || in + n <= out) {
      add_contiguous(out, in, n);
      return;
    }
    for (std::size_t i = 0; i < n; ++i) out[i] = in[i] + out[i];
    return;
  }
  // Each callback covers one row of count elements, with a start offset and element step for each
  // tensor taken from its strides.
  for_each_row(dims, target.strides(), addend.strides(),
               [&](std::size_t out_offset, std::size_t in_offset, std::size_t count, std::ptrdiff_t out_step,
                   std::ptrdiff_t in_step) {
                 float* o = out + out_offset;
                 const float* a = in + in_offset;
                 for (std::size_t i = 0; i < count; ++i) {
                   const auto io = static_cast<std::ptrdiff_t>(i) * out_step;
                   o[io] = a[static_cast<std::ptrdiff_t>(i) * in_step] + o[io];
                 }
               });
}

}  // namespace nuv
