/*
 * Tests the depthwise kernel that writes into a caller-given [out_channels, oh·ow] output, and the
 * choice among its one-tap, three-tap, nine-tap and general paths. Each case names the path it
 * expects, checks that depthwise_path picks it, and compares the output bit for bit with a scalar
 * reference. That reference sums taps in a fixed order and treats padding taps the way the chosen
 * path does. One test makes that padding difference visible with an infinite weight, and the last
 * checks failures.
 */
#include "tensor_engine/layers/conv2d/depthwise.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/test_values.h"

namespace nuv {
namespace {

using nuv::testing::Fails;
using nuv::testing::FailsWith;
using nuv::testing::uniform_values;

// g carries kernel, stride, padding, dilation and output extents; path is the path the case
// expects to be chosen.
struct Case {
  std::string name;
  std::size_t channels, out_channels, height, width;
  Im2colGeometry g;
  DepthwisePath path;
};

// For example, n 9, p 1, k 3, d 1, s 2 gives (9 + 2 − 2 − 1)/2 + 1 = 5. The arithmetic is
// unsigned, so every case keeps the dilated kernel within the padded input.
std::size_t extent(std::size_t n, std::size_t p, std::size_t k, std::size_t d, std::size_t s) {
  return (n + 2 * p - d * (k - 1) - 1) / s + 1;
}

Case make(std::string name, std::size_t c, std::size_t out, std::size_t h, std::size_t w, SizePair kernel,
          SizePair stride, SizePair padding, SizePair dilation, DepthwisePath path) {
  // Output extents start empty and are filled from the other fields by extent.
  Im2colGeometry g{kernel, stride, padding, dilation, {}};
  g.output = {extent(h, padding[0], kernel[0], dilation[0], stride[0]),
              extent(w, padding[1], kernel[1], dilation[1], stride[1])};
  return {std::move(name), c, out, h, w, g, path};
}

// The definition in its fixed order: a sum from 0 over taps t = ky·kw + kx ascending,
// each product rounded before it is added. The direct paths skip taps in the padding;
// the general path multiplies them by the column matrix's 0.
std::vector<float> reference(const Case& c, const std::vector<float>& x, const std::vector<float>& w) {
  const auto [kh, kw] = c.g.kernel;
  const auto [oh, ow] = c.g.output;
  // m is the channel multiplier; output channel oc reads input channel oc/m, so with 2 inputs and
  // 4 outputs channels 2 and 3 read input 1.
  const std::size_t m = c.out_channels / c.channels;
  std::vector<float> out(c.out_channels * oh * ow);
  for (std::size_t oc = 0; oc < c.out_channels; ++oc) {
    const std::size_t ch = oc / m;
    for (std::size_t y = 0; y < oh; ++y) {
      for (std::size_t xo = 0; xo < ow; ++xo) {
        float sum = 0.0f;
        for (std::size_t ky = 0; ky < kh; ++ky) {
          for (std::size_t kx = 0; kx < kw; ++kx) {
            // Signed, so taps in the top or left padding come out negative and fail the inside
            // test.
            const long iy =
                static_cast<long>(y * c.g.stride[0] + ky * c.g.dilation[0]) - static_cast<long>(c.g.padding[0]);
            const long ix =
                static_cast<long>(xo * c.g.stride[1] + kx * c.g.dilation[1]) - static_cast<long>(c.g.padding[1]);
            const bool inside =
                iy >= 0 && iy < static_cast<long>(c.height) && ix >= 0 && ix < static_cast<long>(c.width);
            // Weight row oc holds the taps in ky·kw + kx order, the same order as the sum.
            const float weight = w[oc * kh * kw + ky * kw + kx];
            if (inside) {
              sum = sum +
                    weight * x[(ch * c.height + static_cast<std::size_t>(iy)) * c.width + static_cast<std::size_t>(ix)];
            } else if (c.path == DepthwisePath::General) {
              sum = sum + weight * 0.0f;
            }
          }
        }
        out[(oc * oh + y) * ow + xo] = sum;
      }
    }
  }
  return out;
}

TEST(DepthwiseConv2d, EveryPathEqualsItsTapOrderBitForBit) {
  using P = DepthwisePath;
  const std::vector<Case> cases = {
      make("one tap", 3, 3, 4, 7, {1, 1}, {1, 1}, {0, 0}, {1, 1}, P::OneTap),
      make("one tap stride 2, multiplier 2", 2, 4, 5, 9, {1, 1}, {2, 2}, {0, 0}, {1, 1}, P::OneTap),
      make("three taps", 4, 4, 2, 33, {1, 3}, {1, 1}, {0, 1}, {1, 1}, P::ThreeTaps),
      make("three taps, ninety-six bins", 2, 2, 1, 96, {1, 3}, {1, 1}, {0, 1}, {1, 1}, P::ThreeTaps),
      make("three taps vertical padding", 2, 4, 3, 6, {1, 3}, {1, 1}, {1, 1}, {1, 1}, P::ThreeTaps),
      make("three taps stride 2", 3, 3, 2, 97, {1, 3}, {1, 2}, {0, 1}, {1, 1}, P::ThreeTaps),
      make("three taps wide padding", 1, 2, 2, 5, {1, 3}, {2, 3}, {2, 4}, {1, 1}, P::ThreeTaps),
      make("nine taps", 3, 6, 6, 7, {3, 3}, {1, 1}, {1, 1}, {1, 1}, P::NineTaps),
      make("nine taps stride 2", 2, 2, 7, 8, {3, 3}, {2, 2}, {1, 1}, {1, 1}, P::NineTaps),
      make("nine taps no padding", 2, 2, 5, 5, {3, 3}, {1, 1}, {0, 0}, {1, 1}, P::NineTaps),
      make("one-by-one with padding", 2, 2, 3, 4, {1, 1}, {1, 1}, {1, 1}, {1, 1}, P::General),
      make("two-by-three", 8, 8, 3, 31, {2, 3}, {1, 1}, {0, 1}, {1, 1}, P::General),
      make("two-by-three stride 2", 4, 4, 2, 32, {2, 3}, {1, 2}, {1, 1}, {1, 1}, P::General),
      make("dilated five-by-three", 2, 4, 12, 9, {5, 3}, {1, 2}, {2, 1}, {2, 1}, P::General),
      make("dilated one-by-three", 2, 2, 2, 9, {1, 3}, {1, 1}, {0, 2}, {1, 2}, P::General),
      make("wide rows, sixteen at a time", 2, 2, 2, 70, {2, 3}, {1, 1}, {1, 1}, {1, 1}, P::General),
      make("seventeen rows, tap by tap", 1, 2, 20, 5, {17, 1}, {1, 1}, {8, 0}, {1, 1}, P::General),
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stops the case if the geometry picks another path, since the reference would then treat
    // padding wrongly.
    ASSERT_EQ(depthwise_path(c.g), c.path);
    const auto [kh, kw] = c.g.kernel;
    std::vector<float> x = uniform_values(c.channels * c.height * c.width, 3);
    // In the one-tap cases this −0 is a lone product, and memcmp would catch a sum that started
    // from the first product.
    x[1] = -0.0f;  // the sum from +0 turns a lone −0 product into +0
    std::vector<float> w = uniform_values(c.out_channels * kh * kw, 4);
    const std::size_t n = c.out_channels * c.g.output[0] * c.g.output[1];
    // Filled with NaN so that any element the kernel leaves unwritten fails the memcmp.
    std::vector<float> y(n, std::numeric_limits<float>::quiet_NaN());
    const Tensor input = Tensor::borrow(x.data(), x.size(), {c.channels, c.height, c.width});
    const Tensor weight = Tensor::borrow(w.data(), w.size(), {c.out_channels, kh * kw});
    Tensor output = Tensor::borrow(y.data(), y.size(), {c.out_channels, c.g.output[0] * c.g.output[1]});
    depthwise_conv2d_into(input, weight, c.g, output);
    const std::vector<float> want = reference(c, x, w);
    ASSERT_EQ(0, std::memcmp(y.data(), want.data(), n * sizeof(float)));
  }
}

// The general path multiplies taps in the padding by 0, as a column matrix would, so an
// infinite weight spreads NaN there; the direct paths skip such taps.
TEST(DepthwiseConv2d, PaddingTapsOfTheGeneralPathAreProductsWithZero) {
  std::vector<float> x(6, 1.0f);
  const float inf = std::numeric_limits<float>::infinity();
  for (const SizePair kernel : {SizePair{1, 3}, SizePair{2, 3}}) {
    std::vector<float> w(kernel[0] * 3, 0.5f);
    w[0] = inf;
    // For 1×3 the padding is (0, 1), giving a 1×6 output on the three-tap path. For 2×3 it is (1,
    // 1), giving (1 + 2 − 1 − 1) + 1 = 2 rows on the general path. w[0] = inf is tap 0 in both
    // cases.
    const Im2colGeometry g{kernel, {1, 1}, {kernel[0] - 1, 1}, {1, 1}, {kernel[0] == 1 ? 1u : 2u, 6}};
    std::vector<float> y(g.output[0] * 6);
    Tensor output = Tensor::borrow(y.data(), y.size(), {1, y.size()});
    depthwise_conv2d_into(Tensor::borrow(x.data(), 6, {1, 1, 6}), Tensor::borrow(w.data(), w.size(), {1, w.size()}), g,
                          output);
    const bool general = kernel[0] == 2;
    // Output (0, 0) reads its tap 0 from the padding.
    EXPECT_EQ(std::isnan(y[0]), general);
  }
}

TEST(DepthwiseConv2d, Failures) {
  std::vector<float> x(12, 1.0f), w(12, 1.0f), y(64);
  Tensor output = Tensor::borrow(y.data(), y.size(), {64});
  const Im2colGeometry g{{1, 3}, {1, 1}, {0, 1}, {1, 1}, {1, 4}};
  EXPECT_THAT(
      [&] {
        // Zero input channels fail with the divide-by-zero message.
        depthwise_conv2d_into(Tensor::borrow(x.data(), 0, {0, 1, 4}), Tensor::borrow(w.data(), 3, {1, 3}), g, output);
      },
      FailsWith("attempt to divide by zero"));
  EXPECT_THAT(
      [&] {
        // 3 output channels on 2 inputs is not a whole multiplier.
        depthwise_conv2d_into(Tensor::borrow(x.data(), 8, {2, 1, 4}), Tensor::borrow(w.data(), 9, {3, 3}), g, output);
      },
      FailsWith("depthwise Conv2D needs out_channels to be a multiple of in_channels"));
  Im2colGeometry zero = g;
  zero.stride = {1, 0};
  EXPECT_THAT(
      [&] {
        depthwise_conv2d_into(Tensor::borrow(x.data(), 4, {1, 1, 4}), Tensor::borrow(w.data(), 3, {1, 3}), zero,
                              output);
      },
      FailsWith("attempt to divide by zero"));
  Im2colGeometry beyond = g;
  // Output xo 4 puts tap 2 at input 4 + 2 − 1 = 5, while the padded row of width 4 spans only −1
  // to 4.
  beyond.output = {1, 5};  // the last tap would lie past the padded row
  EXPECT_THAT(
      [&] {
        depthwise_conv2d_into(Tensor::borrow(x.data(), 4, {1, 1, 4}), Tensor::borrow(w.data(), 3, {1, 3}), beyond,
                              output);
      },
      Fails());
}

}  // namespace
}  // namespace nuv
