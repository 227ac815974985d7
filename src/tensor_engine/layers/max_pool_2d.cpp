#include "tensor_engine/layers/max_pool_2d.h"

#include <cmath>
#include <cstddef>
#include <limits>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/layers/pool_input.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/ops/strided_rows.h"

namespace nuv {

namespace {

using I64 = std::int64_t;

[[noreturn]] void overflow() { fatal("tensor size overflows"); }

I64 as_signed(std::uint64_t v) {
  if (v > static_cast<std::uint64_t>(std::numeric_limits<I64>::max())) overflow();
  return static_cast<I64>(v);
}
I64 add(I64 a, I64 b) {
  I64 r = 0;
  if (__builtin_add_overflow(a, b, &r)) overflow();
  return r;
}
I64 sub(I64 a, I64 b) {
  I64 r = 0;
  if (__builtin_sub_overflow(a, b, &r)) overflow();
  return r;
}
I64 mul(I64 a, I64 b) {
  I64 r = 0;
  if (__builtin_mul_overflow(a, b, &r)) overflow();
  return r;
}
// ⌊a / b⌋ for b > 0, rounded toward −∞.
I64 floor_div(I64 a, I64 b) {
  I64 q = a / b;
  if (a % b != 0 && a < 0) --q;
  return q;
}

// Taps [first, end) of one window along one axis that land inside [0, extent), with
// the input position of the first one and the step between them. Taps outside are
// skipped by the pooling rule, so they are never visited. With dilation 0 every tap
// reads the same position; one visit gives the same maximum as many.
struct TapRange {
  I64 first = 0;
  I64 end = 0;
  I64 position = 0;
  I64 step = 0;
};

TapRange taps(I64 output_index, I64 stride, I64 padding, I64 kernel, I64 dilation, I64 extent) {
  const I64 start = sub(mul(output_index, stride), padding);  // position of tap 0
  TapRange range;
  range.step = dilation;
  if (dilation == 0) {
    if (kernel > 0 && start >= 0 && start < extent) range.end = 1;
  } else {
    // 0 <= start + tap·dilation <= extent − 1
    range.first = start >= 0 ? 0 : floor_div(add(-start, dilation - 1), dilation);
    const I64 last = sub(extent - 1, start);
    range.end = last < 0 ? 0 : floor_div(last, dilation) + 1;
    if (range.end > kernel) range.end = kernel;
  }
  if (range.end < range.first) range.end = range.first;
  range.position = start + range.first * dilation;
  return range;
}

}  // namespace

std::int64_t pool_output_size(bool ceil_mode, std::uint64_t in, std::uint64_t kernel, std::uint64_t stride,
                              std::uint64_t padding, std::uint64_t dilation) {
  if (stride == 0) fatal("attempt to divide by zero");
  const I64 i = as_signed(in), k = as_signed(kernel), s = as_signed(stride), p = as_signed(padding),
            d = as_signed(dilation);
  const I64 n = sub(sub(add(i, mul(2, p)), mul(d, k - 1)), 1);
  if (!ceil_mode) return add(floor_div(n, s), 1);
  const I64 q = floor_div(add(n, s - 1), s);
  return mul(q, s) < add(i, p) ? add(q, 1) : q;
}

Tensor MaxPool2d::forward(Arenas& arenas, const Tensor& input) const {
  const PoolInput in = pool_input(input);
  const I64 oh = pool_output_size(ceil_mode, in.height, kernel_size[0], stride[0], padding[0], dilation[0]);
  const I64 ow = pool_output_size(ceil_mode, in.width, kernel_size[1], stride[1], padding[1], dilation[1]);
  if (oh < 0 || ow < 0) fatal("max pooling output size is negative: the dilated kernel does not fit the padded input");
  Tensor output = alloc_pool_output(arenas, in, static_cast<std::size_t>(oh), static_cast<std::size_t>(ow));
  if (output.element_count() == 0) return output;
  check_reach(input);

  const I64 sh = as_signed(stride[0]), sw = as_signed(stride[1]);
  const I64 ph = as_signed(padding[0]), pw = as_signed(padding[1]);
  const I64 kh = as_signed(kernel_size[0]), kw = as_signed(kernel_size[1]);
  const I64 dh = as_signed(dilation[0]), dw = as_signed(dilation[1]);
  const I64 height = as_signed(in.height), width = as_signed(in.width);
  float* out = output.data();
  // Without padding, in floor mode and with taps at least one apart, every tap of
  // every window lies inside the input: the windows need no tap ranges, and are
  // visited in the same order with the same rule.
  if (ph == 0 && pw == 0 && dh > 0 && dw > 0 && !ceil_mode && kh > 0 && kw > 0) {
    for (std::size_t n = 0; n < in.batch; ++n) {
      for (std::size_t c = 0; c < in.channels; ++c) {
        const float* plane = input.data() + n * in.batch_stride + c * in.channel_stride;
        for (I64 y = 0; y < oh; ++y) {
          for (I64 x = 0; x < ow; ++x) {
            const float* corner = plane + static_cast<std::size_t>(y * sh) * in.row_stride +
                                  static_cast<std::size_t>(x * sw) * in.column_stride;
            float m = corner[0];
            for (I64 ky = 0; ky < kh; ++ky) {
              const float* row = corner + static_cast<std::size_t>(ky * dh) * in.row_stride;
              for (I64 kx = 0; kx < kw; ++kx) {
                const float v = row[static_cast<std::size_t>(kx * dw) * in.column_stride];
                if (v > m || std::isnan(v)) m = v;
              }
            }
            *out++ = m;
          }
        }
      }
    }
    return output;
  }
  for (std::size_t n = 0; n < in.batch; ++n) {
    for (std::size_t c = 0; c < in.channels; ++c) {
      const float* plane = input.data() + n * in.batch_stride + c * in.channel_stride;
      for (I64 y = 0; y < oh; ++y) {
        const TapRange rows = taps(y, sh, ph, kh, dh, height);
        for (I64 x = 0; x < ow; ++x) {
          const TapRange cols = taps(x, sw, pw, kw, dw, width);
          float m = -std::numeric_limits<float>::infinity();
          bool first = true;
          I64 r = rows.position;
          for (I64 ky = rows.first; ky < rows.end; ++ky, r += rows.step) {
            const float* row = plane + static_cast<std::size_t>(r) * in.row_stride;
            I64 q = cols.position;
            for (I64 kx = cols.first; kx < cols.end; ++kx, q += cols.step) {
              const float v = row[static_cast<std::size_t>(q) * in.column_stride];
              if (first || v > m || std::isnan(v)) m = v;
              first = false;
            }
          }
          *out++ = m;
        }
      }
    }
  }
  return output;
}

}  // namespace nuv
