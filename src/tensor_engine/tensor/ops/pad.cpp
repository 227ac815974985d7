/*
 * Zero-pads the last two axes of a tensor into a contiguous output. padded_dims derives the output
 * extents, and pad allocates a stack-arena tensor of that shape and hands it to pad_into. pad_into
 * checks both tensors, writes the zero margins, then copies the input into the interior through
 * the output's own strides.
 */
#include "tensor_engine/tensor/ops/pad.h"

#include <algorithm>
#include <span>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"
#include "tensor_engine/tensor/ops/strided_rows.h"

namespace nuv {

Dims4 padded_dims(const Tensor& input, const Padding& padding) {
  check_rank(input.rank());
  const bool vertical = padding.top != 0 || padding.bottom != 0;
  if (vertical && input.rank() < 2) fatal("vertical padding needs a tensor of rank 2 or more");
  Dims4 dims = own_dims(input);
  dims[3] = checked_add(dims[3], checked_add(padding.left, padding.right));
  if (vertical) dims[2] = checked_add(dims[2], checked_add(padding.top, padding.bottom));
  return dims;
}

Tensor pad(const Tensor& input, const Padding& padding, StackArena& stack) {
  const Dims4 dims = padded_dims(input, padding);
  // The dims are right-aligned, so the last rank entries are exactly the input's own extents,
  // grown by the padding.
  Tensor output = stack.alloc(std::span<const std::size_t>(dims).last(input.rank()));
  pad_into(input, output, padding);
  return output;
}

void pad_into(const Tensor& input, Tensor& output, const Padding& padding) {
  const Dims4 dims = padded_dims(input, padding);
  check_rank(output.rank());
  if (own_dims(output) != dims || !output.is_contiguous()) {
    fatal("pad output must be contiguous and of the padded shape");
  }
  check_reach(input);
  check_reach(output);
  const std::size_t n = output.element_count();
  // This comes after every shape and reach check, so an empty but mismatched output is still
  // fatal.
  if (n == 0) return;

  const std::size_t width_out = dims[3];
  float* out = output.data();
  if (padding.top != 0 || padding.bottom != 0) {
    // Vertical padding puts whole zero rows into every plane, so the entire output is cleared
    // before the copy.
    std::fill_n(out, n, 0.0f);
  } else if (padding.left != 0 || padding.right != 0) {
    // Only the margins of each row: the interior is written by the copy below.
    const std::size_t width = width_out - padding.left - padding.right;
    // Example: a 2 × 3 input with left 1 and right 2 gives width_out 6, width 3 and n 12, so 2
    // rows, each zeroed at column 0 and columns 4 to 5.
    const std::size_t rows = n / width_out;
    for (std::size_t row = 0; row < rows; ++row) {
      float* line = out + row * width_out;
      std::fill_n(line, padding.left, 0.0f);
      std::fill_n(line + padding.left + width, padding.right, 0.0f);
    }
  }
  // The input lands in the interior: the output's strides, shifted by top rows and
  // left columns, with the input's own strides on the reading side.
  float* interior = out + padding.top * width_out + padding.left;
  // Input extents paired with output strides make each outer step jump a whole padded plane while
  // only the interior is written.
  copy_rows(interior, output.strides(), input.data(), input.strides(), own_dims(input));
}

}  // namespace nuv
