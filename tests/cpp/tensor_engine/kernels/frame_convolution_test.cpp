#include "tensor_engine/kernels/frame_convolution.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "tensor_engine/kernels/layer_kernel.h"
#include "tensor_engine/kernels/supported_kernels.h"
#include "tensor_engine/test_values.h"

namespace nuv::kernels {
namespace {

using nuv::testing::supported_kernels;

struct Shape {
  std::size_t in_channels, rows, width, taps, padding, stride, outputs, out_channels;
  bool bias;
};

std::string describe(const Shape& s) {
  return "in " + std::to_string(s.in_channels) + " rows " + std::to_string(s.rows) + " width " +
         std::to_string(s.width) + " taps " + std::to_string(s.taps) + " pad " + std::to_string(s.padding) +
         " stride " + std::to_string(s.stride) + " outputs " + std::to_string(s.outputs) + " out " +
         std::to_string(s.out_channels);
}

// Every kernel against the sum written out in double precision. The input rows sit in a
// buffer whose gaps between rows, channels and both ends hold NaN, the weight rows end in
// NaN columns, and the output is NaN-filled beyond its end: a read outside a row or past a
// weight row's taps, or a write outside the output, shows.
// The sizes are odd so that every tail of vectors and of output-channel blocks is reached,
// and rows of up to eight outputs (paired kernel columns on AVX-512) meet odd column
// counts, several kernel rows and both strides; seventeen taps take the general block.
// Each shape runs plain and with a folded batch normalisation and ReLU.
TEST(FrameConvolution, EveryKernelMatchesTheSumOverTapsChannelsAndRows) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<Shape> shapes = {
      {1, 1, 1, 1, 0, 1, 1, 1, false},    {3, 1, 7, 3, 1, 1, 7, 5, true},     {5, 1, 17, 3, 1, 2, 9, 19, true},
      {64, 1, 32, 3, 1, 2, 16, 64, true}, {7, 1, 49, 3, 1, 1, 49, 13, false}, {2, 3, 11, 3, 1, 1, 11, 21, true},
      {3, 2, 33, 5, 2, 2, 17, 9, true},   {9, 1, 23, 1, 0, 1, 23, 17, true},  {4, 1, 10, 3, 0, 1, 8, 33, true},
      {6, 1, 97, 3, 1, 1, 97, 11, true},  {2, 1, 5, 4, 3, 1, 8, 3, true},     {5, 1, 40, 2, 0, 2, 20, 7, false},
      {64, 1, 8, 3, 1, 1, 8, 128, true},  {3, 1, 6, 3, 1, 2, 3, 2, true},     {5, 2, 7, 3, 1, 1, 7, 27, true},
      {7, 1, 15, 3, 1, 2, 8, 17, true},   {9, 1, 8, 1, 0, 1, 8, 50, false},   {3, 3, 6, 3, 1, 2, 3, 19, true},
      {2, 1, 20, 17, 8, 1, 4, 5, true},   {5, 1, 9, 5, 2, 1, 5, 16, true},
  };
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    const Shape& s = shapes[i];
    SCOPED_TRACE(describe(s));
    const std::size_t gap = 3;  // NaN elements after every row
    const std::size_t row_step = s.width + gap;
    const std::size_t channel_step = s.rows * row_step + 1;
    const std::size_t lead = 20;  // NaN elements before the first row
    std::vector<float> buffer(lead + s.in_channels * channel_step + 20, nan);
    const std::vector<float> values = nuv::testing::uniform_values(s.in_channels * s.rows * s.width, 3 * i + 1);
    const auto in = [&](std::size_t c, std::size_t ky, std::size_t x) -> float& {
      return buffer[lead + c * channel_step + ky * row_step + x];
    };
    for (std::size_t c = 0, k = 0; c < s.in_channels; ++c) {
      for (std::size_t ky = 0; ky < s.rows; ++ky) {
        for (std::size_t x = 0; x < s.width; ++x) in(c, ky, x) = values[k++];
      }
    }
    const std::size_t terms = s.in_channels * s.rows * s.taps;
    const std::size_t weight_row = terms + 2;  // rows with two spare NaN columns
    std::vector<float> weight = nuv::testing::uniform_values(s.out_channels * weight_row, 3 * i + 2);
    for (std::size_t oc = 0; oc < s.out_channels; ++oc)
      weight[oc * weight_row + terms] = weight[oc * weight_row + terms + 1] = nan;
    const std::vector<float> bias = nuv::testing::uniform_values(s.out_channels, 3 * i + 3);
    const std::size_t biased_rows = s.out_channels - s.out_channels / 3;

    std::vector<double> want(s.out_channels * s.outputs, 0.0), scale(want.size(), 0.0);
    for (std::size_t oc = 0; oc < s.out_channels; ++oc) {
      for (std::size_t x = 0; x < s.outputs; ++x) {
        double sum = 0.0, magnitude = 0.0;
        for (std::size_t c = 0; c < s.in_channels; ++c) {
          for (std::size_t ky = 0; ky < s.rows; ++ky) {
            for (std::size_t kx = 0; kx < s.taps; ++kx) {
              const std::ptrdiff_t at =
                  static_cast<std::ptrdiff_t>(x * s.stride + kx) - static_cast<std::ptrdiff_t>(s.padding);
              if (at < 0 || at >= static_cast<std::ptrdiff_t>(s.width)) continue;
              const double term = static_cast<double>(weight[oc * weight_row + (c * s.rows + ky) * s.taps + kx]) *
                                  in(c, ky, static_cast<std::size_t>(at));
              sum += term;
              magnitude += std::fabs(term);
            }
          }
        }
        if (s.bias && oc < biased_rows) {
          sum += bias[oc];
          magnitude += std::fabs(bias[oc]);
        }
        want[oc * s.outputs + x] = sum;
        scale[oc * s.outputs + x] = magnitude;
      }
    }

    // A batch normalisation's (scale, shift) per output channel, both signs of scale, so
    // that ReLU meets both signs of the normalised sum.
    std::vector<float> scale_shift = nuv::testing::uniform_values(2 * s.out_channels, 3 * i + 4);
    for (std::size_t oc = 0; oc < s.out_channels; ++oc) scale_shift[2 * oc] *= 3.0f;

    for (const LayerKernel kernel : supported_kernels()) {
      for (const bool epilogue : {false, true}) {
        SCOPED_TRACE(std::string(layer_kernel_name(kernel)) + (epilogue ? " with scale, shift and ReLU" : ""));
        std::vector<float> out(want.size() + 17, nan);
        FrameConvolution p;
        p.input = buffer.data() + lead;
        p.in_channels = s.in_channels;
        p.channel_step = channel_step;
        p.rows = s.rows;
        p.row_step = row_step;
        p.width = s.width;
        p.taps = s.taps;
        p.padding = s.padding;
        p.stride = s.stride;
        p.outputs = s.outputs;
        p.weight = weight.data();
        p.weight_row = weight_row;
        p.out_channels = s.out_channels;
        p.bias = s.bias ? bias.data() : nullptr;
        p.biased_rows = s.bias ? biased_rows : 0;
        p.output = out.data();
        if (epilogue) {
          p.scale_shift = scale_shift.data();
          p.relu = true;
        }
        convolve_frame(kernel, p);
        for (std::size_t k = 0; k < want.size(); ++k) {
          ASSERT_TRUE(std::isfinite(out[k])) << "element " << k;
          const double tolerance = 1.2e-7 * static_cast<double>(terms + 1) * scale[k] + 1e-30;
          if (!epilogue) {
            ASSERT_NEAR(out[k], want[k], tolerance) << "element " << k;
            continue;
          }
          const std::size_t oc = k / s.outputs;
          const double g = scale_shift[2 * oc], h = scale_shift[2 * oc + 1];
          const double y = want[k] * g + h;
          ASSERT_NEAR(out[k], y > 0.0 ? y : 0.0, std::fabs(g) * tolerance + 1.2e-7 * (std::fabs(y) + std::fabs(h)))
              << "element " << k;
          ASSERT_FALSE(std::signbit(out[k])) << "element " << k;
        }
        for (std::size_t k = want.size(); k < out.size(); ++k)
          ASSERT_TRUE(std::isnan(out[k])) << "written past the end";
      }
    }
  }
}

}  // namespace
}  // namespace nuv::kernels
