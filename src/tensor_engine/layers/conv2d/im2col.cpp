/*
 * Builds the column matrix of a 2-D convolution: row (c·kh + ky)·kw + kx holds, for each output
 * position, the value that tap reads from the zero-padded input, or 0 where it falls into the
 * padding. check_kernel_geometry rejects a zero stride and an output that would reach past the
 * padded input before anything is read. im2col_rows_into fills a band of output rows and
 * im2col_into the whole output. im2col_2d and im2col_2d_general allocate the matrix on the stack
 * arena and consume the input.
 */
#include "tensor_engine/layers/conv2d/im2col.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/layers/conv2d/tap_range.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

namespace {

// Fatal unless the last tap of the last output position lies inside the padded extent:
// (o − 1)·s + (k − 1)·d < n + 2·p. Nothing is checked when there is no output or tap.
void check_kernel_reach(std::size_t outputs, std::size_t stride, std::size_t kernel, std::size_t dilation,
                        std::size_t extent, std::size_t padding) {
  // With no output or no tap nothing is read, and outputs − 1 or kernel − 1 would wrap below zero.
  if (outputs == 0 || kernel == 0) return;
  // Example: 4 outputs, stride 2, kernel 3, dilation 1 give last = 3·2 + 2·1 = 8, which fails
  // against an extent of 7 with no padding.
  const std::size_t last = checked_add(checked_mul(outputs - 1, stride), checked_mul(kernel - 1, dilation));
  checked_index(last, checked_add(extent, checked_mul(2, padding)));
}

// [C, H, W] of a contiguous input of rank 3 or more (its first three axes).
struct InputExtents {
  std::size_t channels, height, width;
};

InputExtents input_extents(const Tensor& input) {
  if (input.rank() < 3) index_error(2, input.rank());
  if (!input.is_contiguous()) fatal("im2col input must be contiguous");
  return {input.extent(0), input.extent(1), input.extent(2)};
}

// The input's extents, after every check that does not need the columns.
InputExtents checked_geometry(const Tensor& input, const Im2colGeometry& g) {
  const InputExtents e = input_extents(input);
  check_kernel_geometry(e.height, e.width, g);
  return e;
}

}  // namespace

void check_kernel_geometry(std::size_t height, std::size_t width, const Im2colGeometry& g) {
  // Stride is tested first so a zero stride fails before the reach checks multiply by it.
  if (g.stride[0] == 0 || g.stride[1] == 0) fatal("attempt to divide by zero");
  check_kernel_reach(g.output[0], g.stride[0], g.kernel[0], g.dilation[0], height, g.padding[0]);
  check_kernel_reach(g.output[1], g.stride[1], g.kernel[1], g.dilation[1], width, g.padding[1]);
}

void im2col_into(const Tensor& input, Tensor& columns, const Im2colGeometry& g) {
  im2col_rows_into(input, columns, g, 0, g.output[0]);
}

void im2col_rows_into(const Tensor& input, Tensor& columns, const Im2colGeometry& g, std::size_t first_row,
                      std::size_t end_row) {
  const auto [channels, height, width] = checked_geometry(input, g);
  const auto [kh, kw] = g.kernel;
  const auto [sh, sw] = g.stride;
  const auto [ph, pw] = g.padding;
  const auto [dh, dw] = g.dilation;
  const auto [oh, ow] = g.output;
  // first_row == end_row is allowed and yields an empty band.
  if (first_row > end_row || end_row > oh) fatal("im2col output rows outside the output");
  const std::size_t rows = checked_mul(checked_mul(channels, kh), kw);
  const std::size_t positions = checked_mul(end_row - first_row, ow);
  if (columns.rank() != 2 || !columns.is_contiguous() || columns.extent(0) != rows || columns.extent(1) != positions) {
    fatal("im2col columns must be a contiguous [C·kh·kw, oh·ow] matrix");
  }
  // Returning here means the data pointers are never taken for an empty matrix.
  if (rows == 0 || positions == 0) return;
  // Contiguous tensors reach element_count() elements: every read below stays inside
  // channel c's H·W block, every write inside the rows × positions matrix.
  const std::size_t plane = height * width;
  const float* in = input.data();
  float* out = columns.data();
  // For each kx, the output columns whose tap lands inside the row; the same for every channel,
  // row and ky, so it is built once.
  const ColumnRanges ranges(ow, sw, dw, pw, width, kw);

  for (std::size_t c = 0; c < channels; ++c) {
    for (std::size_t ky = 0; ky < kh; ++ky) {
      for (std::size_t kx = 0; kx < kw; ++kx) {
        // Example: c = 1, ky = 0, kx = 2 with a 3×3 kernel gives row (3 + 0)·3 + 2 = 11. Band row
        // y goes to offset (y − first_row)·ow.
        float* row = out + ((c * kh + ky) * kw + kx) * positions;
        // Output columns [x_lo, x_hi) read the input; the rest read the padding.
        const std::size_t tap_x = kx * dw;
        const auto [x_lo, x_hi] = ranges[kx];
        for (std::size_t y = first_row; y < end_row; ++y) {
          float* dst = row + (y - first_row) * ow;
          const std::size_t py = y * sh + ky * dh;  // row of the padded input
          // py < ph is tested first so the unsigned py − ph cannot wrap.
          if (py < ph || py - ph >= height) {
            std::fill_n(dst, ow, 0.0f);
            continue;
          }
          const float* src = in + c * plane + (py - ph) * width;
          std::fill_n(dst, x_lo, 0.0f);
          if (sw == 1) {
            // At unit stride the read columns are adjacent in the source, so one copy replaces the
            // loop; an empty range copies nothing.
            if (x_hi > x_lo) std::memcpy(dst + x_lo, src + (x_lo + tap_x - pw), (x_hi - x_lo) * sizeof(float));
          } else {
            for (std::size_t x = x_lo; x < x_hi; ++x) dst[x] = src[x * sw + tap_x - pw];
          }
          std::fill_n(dst + x_hi, ow - x_hi, 0.0f);
        }
      }
    }
  }
}

Tensor im2col_2d(Arenas& arenas, Tensor input, const Im2colGeometry& g) {
  // A 1×1 kernel at unit stride and dilation without padding makes the column matrix the input
  // itself, [C, H·W].
  const bool plain_copy = g.kernel == SizePair{1, 1} && g.dilation == SizePair{1, 1} && g.stride == SizePair{1, 1} &&
                          g.padding == SizePair{0, 0};
  if (!plain_copy) return im2col_2d_general(arenas, std::move(input), g);

  const auto [channels, height, width] = input_extents(input);
  // The caller supplies the output extents, so they must cover exactly H·W positions for the copy
  // to be exact.
  if (checked_mul(height, width) != checked_mul(g.output[0], g.output[1])) {
    fatal("im2col output extents differ from the input's for a 1x1 kernel");
  }
  Tensor columns = arenas.stack().alloc_2d(channels, checked_mul(g.output[0], g.output[1]));
  const std::size_t n = columns.element_count();
  // Fatal if the input holds fewer than C·oh·ow elements, before the copy reads them.
  check_range(0, n, input.len());
  if (n != 0) std::memcpy(columns.data(), input.data(), n * sizeof(float));
  // The input is consumed only after its data has been copied.
  input.release();
  return columns;
}

Tensor im2col_2d_general(Arenas& arenas, Tensor input, const Im2colGeometry& g) {
  const std::size_t channels = checked_geometry(input, g).channels;
  const std::size_t rows = checked_mul(checked_mul(channels, g.kernel[0]), g.kernel[1]);
  Tensor columns = arenas.stack().alloc_2d(rows, checked_mul(g.output[0], g.output[1]));
  im2col_into(input, columns, g);
  input.release();
  return columns;
}

}  // namespace nuv
