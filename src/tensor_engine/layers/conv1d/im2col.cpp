/*
 * Builds the column matrix of a sequence by viewing it as a one-row image and calling the
 * two-dimensional im2col with a 1 × k geometry. The geometry is checked against the sequence
 * length before the stack buffer is allocated. The input is released only after its columns have
 * been copied.
 */
#include "tensor_engine/layers/conv1d/im2col.h"

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/layers/conv2d/im2col.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

Tensor im2col_1d(StackArena& stack, Tensor input, std::size_t kernel, std::size_t stride, std::size_t padding,
                 std::size_t dilation, std::size_t out_length) {
  if (input.rank() < 2) index_error(1, input.rank());
  if (!input.is_contiguous()) fatal("im2col input must be contiguous");
  const std::size_t channels = input.extent(input.rank() - 2);
  const std::size_t length = input.extent(input.rank() - 1);
  // The sequence as a one-row image [C, 1, L] under a 1 × k kernel.
  const Im2colGeometry geometry{{1, kernel}, {1, stride}, {0, padding}, {1, dilation}, {1, out_length}};
  check_kernel_geometry(1, length, geometry);
  const Tensor image = Tensor::borrow(input.data(), input.len(), {channels, 1, length});
  // One row per channel and tap, C·k in all, and one column per output position.
  Tensor columns = stack.alloc_2d(checked_mul(channels, kernel), out_length);
  im2col_into(image, columns, geometry);
  input.release();
  return columns;
}

}  // namespace nuv
