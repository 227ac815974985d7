#pragma once

#include <cstddef>

#include "model_container/records/size_pair.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/tensor.h"

namespace nuv {

// Where the kernel of a convolution goes: [height, width] pairs, and the output extents
// [oh, ow] that the caller computed for them.
struct Im2colGeometry {
  SizePair kernel{1, 1};    // kh, kw
  SizePair stride{1, 1};    // sh, sw
  SizePair padding{0, 0};   // ph, pw: zero rows above and below, zero columns on each side
  SizePair dilation{1, 1};  // dh, dw
  SizePair output{0, 0};    // oh, ow
};

// Fatal unless the geometry fits an input of height × width: a zero stride fails with
// "attempt to divide by zero" (sh first), output extents whose last tap lies beyond the
// padded input with an index error. Nothing is checked along an axis without output or
// without taps.
void check_kernel_geometry(std::size_t height, std::size_t width, const Im2colGeometry& geometry);

// The column matrix of a [C, H, W] input: the contiguous [C·kh·kw, oh·ow] matrix whose
// element at row (c·kh + ky)·kw + kx and column y·ow + x is P[c, y·sh + ky·dh, x·sw + kx·dw],
// P being the input zero-padded by ph rows above and below and pw columns on each side.
// With the weight [out, C·kh·kw] it turns a convolution into one matrix product.
//
// Every row is filled as runs: zeros for the taps in the padding, then the input row
// read at the stride (one block copy at unit stride), then zeros. No padded copy of the
// input is made.
//
// Fatal: an input of rank below 3 or not contiguous (index error / fixed message), a zero
// stride ("attempt to divide by zero"), columns of another shape, and output extents that
// would reach beyond the padded input (index error). Reads the input, writes every element
// of the columns.
void im2col_into(const Tensor& input, Tensor& columns, const Im2colGeometry& geometry);

// The columns of output rows [first_row, end_row) only: the [C·kh·kw, (end_row −
// first_row)·ow] block of the matrix above that holds those positions. Fatal as
// im2col_into, and for a row range outside [0, oh].
void im2col_rows_into(const Tensor& input, Tensor& columns, const Im2colGeometry& geometry, std::size_t first_row,
                      std::size_t end_row);

// The column matrix as a new Stack tensor; consumes the input. A 1×1 kernel at unit
// stride and dilation without padding copies the input as one block (the columns are
// the input read as [C, H·W]); every other kernel goes to im2col_2d_general.
[[nodiscard]] Tensor im2col_2d(Arenas& arenas, Tensor input, const Im2colGeometry& geometry);

// The same matrix for any kernel, by the run builder of im2col_into.
[[nodiscard]] Tensor im2col_2d_general(Arenas& arenas, Tensor input, const Im2colGeometry& geometry);

}  // namespace nuv
