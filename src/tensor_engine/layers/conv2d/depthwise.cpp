#include "tensor_engine/layers/conv2d/depthwise.h"

#include <algorithm>
#include <cstddef>

#include "tensor_engine/fatal_error.h"
#include "tensor_engine/layers/conv2d/tap_range.h"
#include "tensor_engine/layers/float_lanes.h"
#include "tensor_engine/size_arithmetic.h"
#include "tensor_engine/tensor/checked_index.h"

namespace nuv {

namespace {

// One input plane and the kernel placement, shared by the paths.
struct Plane {
  const float* data;
  std::size_t height, width;
};

// The input row that tap row ky of output row y reads, nullptr where it lies in the
// padding.
const float* input_row(const Plane& in, const Im2colGeometry& g, std::size_t y, std::size_t ky) {
  const std::size_t py = y * g.stride[0] + ky * g.dilation[0];
  const std::size_t ph = g.padding[0];
  return py >= ph && py - ph < in.height ? in.data + (py - ph) * in.width : nullptr;
}

// Adds weight · input for one tap to every element of one output row. `row` is the
// input row the tap reads, nullptr when that row lies in the padding; `range` holds the
// output positions whose tap lies inside that row. Positions whose
// tap falls into the padding get nothing, or weight · 0 when kAddPaddingProducts (the
// column-matrix semantics of the general path). Each element's sum only ever grows by
// this tap here, so visiting taps in order keeps every element's summation order.
template <bool kAddPaddingProducts>
void accumulate_tap(float* out, std::size_t ow, const float* row, TapRange range, std::size_t sw, std::size_t offset,
                    std::size_t pw, float w) {
  if (row == nullptr) {
    if constexpr (kAddPaddingProducts) {
      const float zero_product = w * 0.0f;
      for (std::size_t x = 0; x < ow; ++x) out[x] = out[x] + zero_product;
    }
    return;
  }
  const auto [lo, hi] = range;
  if constexpr (kAddPaddingProducts) {
    const float zero_product = w * 0.0f;
    for (std::size_t x = 0; x < lo; ++x) out[x] = out[x] + zero_product;
    for (std::size_t x = hi; x < ow; ++x) out[x] = out[x] + zero_product;
  }
  if (lo == hi) return;
  // Element x reads row[x·sw + offset − pw]; it is inside the row for x in [lo, hi).
  const float* src = row + (lo * sw + offset - pw);
  float* dst = out + lo;
  const std::size_t n = hi - lo;
  if (sw == 1) {
    lanes::add_scaled(dst, src, w, n);
  } else {
    for (std::size_t i = 0; i < n; ++i) dst[i] = dst[i] + w * src[i * sw];
  }
}

// One output channel by taps in ascending order, each tap a pass over the output.
template <bool kAddPaddingProducts>
void taps_in_order(const Plane& in, const float* w, const Im2colGeometry& g, const ColumnRanges& ranges, float* out) {
  const auto [kh, kw] = g.kernel;
  const std::size_t sw = g.stride[1], pw = g.padding[1], dw = g.dilation[1];
  const auto [oh, ow] = g.output;
  std::fill_n(out, oh * ow, 0.0f);
  for (std::size_t y = 0; y < oh; ++y) {
    float* out_row = out + y * ow;
    for (std::size_t ky = 0; ky < kh; ++ky) {
      const float* row = input_row(in, g, y, ky);
      for (std::size_t kx = 0; kx < kw; ++kx) {
        accumulate_tap<kAddPaddingProducts>(out_row, ow, row, ranges[kx], sw, kx * dw, pw, w[ky * kw + kx]);
      }
    }
  }
}

// One output channel row by row with every tap of an element summed in a register:
// kernels of up to kMaxRows rows. Elements whose taps all lie inside their input rows'
// columns (the interior) are computed four at a time at unit stride; the others, and
// every element at other strides, one by one. Either way each element adds its taps in
// ascending order from 0, skipping taps in the padding or, when kAddPaddingProducts,
// adding weight · 0 for them.
constexpr std::size_t kMaxRows = 16;

template <bool kAddPaddingProducts>
void rows_by_taps(const Plane& in, const float* w, const Im2colGeometry& g, const ColumnRanges& ranges, float* out) {
  const std::size_t kh = g.kernel[0], kw = g.kernel[1];  // not a structured binding: lambdas capture these
  const std::size_t sw = g.stride[1], pw = g.padding[1], dw = g.dilation[1];
  const auto [oh, ow] = g.output;
  // Output positions whose every column tap lies inside the input.
  std::size_t lo = 0, hi = ow;
  for (std::size_t kx = 0; kx < kw; ++kx) {
    lo = std::max(lo, ranges[kx].lo);
    hi = std::min(hi, ranges[kx].hi);
  }
  hi = std::max(lo, hi);
  // Interior elements need no column test; at unit stride they run four at a time.
  const auto interior = [&](const float* const* rows, std::size_t x) {
    float sum = 0.0f;
    for (std::size_t ky = 0; ky < kh; ++ky) {
      for (std::size_t kx = 0; kx < kw; ++kx) {
        const float weight = w[ky * kw + kx];
        if (rows[ky] != nullptr) {
          sum = sum + weight * rows[ky][x * sw + kx * dw - pw];
        } else if constexpr (kAddPaddingProducts) {
          sum = sum + weight * 0.0f;
        }
      }
    }
    return sum;
  };
  const auto edge = [&](const float* const* rows, std::size_t x) {
    float sum = 0.0f;
    for (std::size_t ky = 0; ky < kh; ++ky) {
      for (std::size_t kx = 0; kx < kw; ++kx) {
        const float weight = w[ky * kw + kx];
        const TapRange r = ranges[kx];
        if (rows[ky] != nullptr && x >= r.lo && x < r.hi) {
          sum = sum + weight * rows[ky][x * sw + kx * dw - pw];
        } else if constexpr (kAddPaddingProducts) {
          sum = sum + weight * 0.0f;
        }
      }
    }
    return sum;
  };
  const float* rows[kMaxRows];
  for (std::size_t y = 0; y < oh; ++y) {
    for (std::size_t ky = 0; ky < kh; ++ky) rows[ky] = input_row(in, g, y, ky);
    float* out_row = out + y * ow;
    std::size_t x = 0;
    for (; x < lo; ++x) out_row[x] = edge(rows, x);
    if (sw == 1) {
      // Sixteen elements at a time: four independent sums hide the latency of the adds.
      for (; x + 16 <= hi; x += 16) {
        lanes::Lanes4 s0 = {}, s1 = {}, s2 = {}, s3 = {};
        for (std::size_t ky = 0; ky < kh; ++ky) {
          const float* row = rows[ky];
          for (std::size_t kx = 0; kx < kw; ++kx) {
            const float weight = w[ky * kw + kx];
            if (row != nullptr) {
              const float* p = row + x + kx * dw - pw;
              s0 = s0 + weight * lanes::load(p);
              s1 = s1 + weight * lanes::load(p + 4);
              s2 = s2 + weight * lanes::load(p + 8);
              s3 = s3 + weight * lanes::load(p + 12);
            } else if constexpr (kAddPaddingProducts) {
              const float zero_product = weight * 0.0f;
              s0 = s0 + zero_product;
              s1 = s1 + zero_product;
              s2 = s2 + zero_product;
              s3 = s3 + zero_product;
            }
          }
        }
        lanes::store(out_row + x, s0);
        lanes::store(out_row + x + 4, s1);
        lanes::store(out_row + x + 8, s2);
        lanes::store(out_row + x + 12, s3);
      }
      for (; x + 4 <= hi; x += 4) {
        lanes::Lanes4 sum = {};
        for (std::size_t ky = 0; ky < kh; ++ky) {
          const float* row = rows[ky];
          for (std::size_t kx = 0; kx < kw; ++kx) {
            const float weight = w[ky * kw + kx];
            if (row != nullptr) {
              sum = sum + weight * lanes::load(row + x + kx * dw - pw);
            } else if constexpr (kAddPaddingProducts) {
              sum = sum + weight * 0.0f;
            }
          }
        }
        lanes::store(out_row + x, sum);
      }
    }
    for (; x < hi; ++x) out_row[x] = interior(rows, x);
    for (; x < ow; ++x) out_row[x] = edge(rows, x);
  }
}

void one_tap(const Plane& in, float w, const Im2colGeometry& g, float* out) {
  const auto [sh, sw] = g.stride;
  const auto [oh, ow] = g.output;
  for (std::size_t y = 0; y < oh; ++y) {
    const float* src = in.data + y * sh * in.width;
    float* dst = out + y * ow;
    std::size_t x = 0;
    if (sw == 1) {
      for (; x + 4 <= ow; x += 4) lanes::store(dst + x, lanes::Lanes4{} + w * lanes::load(src + x));
    }
    for (; x < ow; ++x) dst[x] = 0.0f + w * src[x * sw];
  }
}

}  // namespace

DepthwisePath depthwise_path(const Im2colGeometry& g) noexcept {
  const bool unit_dilation = g.dilation == SizePair{1, 1};
  if (g.kernel == SizePair{1, 1} && g.padding == SizePair{0, 0} && unit_dilation) return DepthwisePath::OneTap;
  if (g.kernel == SizePair{1, 3} && unit_dilation) return DepthwisePath::ThreeTaps;
  if (g.kernel == SizePair{3, 3} && unit_dilation) return DepthwisePath::NineTaps;
  return DepthwisePath::General;
}

void depthwise_conv2d_into(const Tensor& input, const Tensor& weight, const Im2colGeometry& g, Tensor& output) {
  if (input.rank() != 3) index_error(input.rank(), 3);
  if (!input.is_contiguous()) fatal("Conv2D input must be contiguous");
  const std::size_t channels = input.extent(0);
  const std::size_t height = input.extent(1);
  const std::size_t width = input.extent(2);
  if (channels == 0) fatal("attempt to divide by zero");
  check_kernel_geometry(height, width, g);
  const std::size_t taps = checked_mul(g.kernel[0], g.kernel[1]);
  if (weight.rank() != 2 || !weight.is_contiguous() || weight.extent(1) != taps) {
    fatal("depthwise Conv2D weight must be a contiguous [out_channels, kh·kw] matrix");
  }
  const std::size_t out_channels = weight.extent(0);
  if (out_channels % channels != 0) fatal("depthwise Conv2D needs out_channels to be a multiple of in_channels");
  const std::size_t positions = checked_mul(g.output[0], g.output[1]);
  if (!output.is_contiguous() || output.element_count() != checked_mul(out_channels, positions)) {
    fatal("depthwise Conv2D output must be contiguous with out_channels·oh·ow elements");
  }
  if (positions == 0 || out_channels == 0) return;

  const std::size_t multiplier = out_channels / channels;
  const std::size_t plane = height * width;
  const DepthwisePath path = depthwise_path(g);
  const bool rows_fit = g.kernel[0] <= kMaxRows;
  const ColumnRanges ranges(g.output[1], g.stride[1], g.dilation[1], g.padding[1], width, g.kernel[1]);
  for (std::size_t oc = 0; oc < out_channels; ++oc) {
    const Plane in{input.data() + (oc / multiplier) * plane, height, width};
    const float* w = weight.data() + oc * taps;
    float* out = output.data() + oc * positions;
    switch (path) {
      case DepthwisePath::OneTap:
        one_tap(in, w[0], g, out);
        break;
      case DepthwisePath::ThreeTaps:
      case DepthwisePath::NineTaps:
        rows_by_taps<false>(in, w, g, ranges, out);
        break;
      case DepthwisePath::General:
        if (rows_fit) {
          rows_by_taps<true>(in, w, g, ranges, out);
        } else {
          taps_in_order<true>(in, w, g, ranges, out);
        }
        break;
    }
  }
}

}  // namespace nuv
