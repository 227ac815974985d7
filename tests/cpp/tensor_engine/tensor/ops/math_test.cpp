#include "tensor_engine/tensor/ops/math.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <iomanip>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "tensor_engine/kernels/layer_kernels.h"

namespace nuv {
namespace {

using Limits = std::numeric_limits<float>;

// The activations written out from their definitions, one single-precision operation at a
// time (the build forbids contraction), as the reference for every path.
float ref_relu(float x) {
  if (x > 0.0f) return x;
  return 0.0f;
}
float ref_leaky_relu(float x) {
  if (x > 0.0f) return x;
  const float slope = 0.01f;
  return slope * x;
}
float ref_gelu(float x) {
  const float half = 0.5f * x;
  const float scaled = 0.70710677f * x;
  const float e = erff(scaled);
  const float sum = e + 1.0f;
  return sum * half;
}
// e^x and tanh come from the layer kernels' vector forms (one element at a time here);
// ExpAndTanhStayCloseToTheCLibrary holds them to the C library.
float kernel_sigmoid(float x) {
  float y = 0.0f;
  kernels::sigmoid_floats(default_layer_kernel(), &x, &y, 1);
  return y;
}
float ref_sigmoid(float x) {
  const float e = expf(-x);
  const float denominator = 1.0f + e;
  return 1.0f / denominator;
}
float ref_silu(float x) {
  const float s = kernel_sigmoid(x);
  return x * s;
}
float ref_tanh(float x) {
  float y = 0.0f;
  kernels::tanh_floats(default_layer_kernel(), &x, &y, 1);
  return y;
}

struct Function {
  std::string name;
  void (*in_place)(Tensor&);
  float (*reference)(float);
};

const Function kFunctions[] = {
    {"relu", relu_in_place, ref_relu}, {"leaky_relu", leaky_relu_in_place, ref_leaky_relu},
    {"gelu", gelu_in_place, ref_gelu}, {"sigmoid", sigmoid_in_place, kernel_sigmoid},
    {"silu", silu_in_place, ref_silu}, {"tanh", tanh_in_place, ref_tanh},
};

std::uint32_t bits(float x) { return std::bit_cast<std::uint32_t>(x); }

// Signed zeros, NaNs with payloads, infinities, denormals, the edges of the exponential's
// range and large magnitudes, then a sweep of ordinary values; 1037 in all (so the grouped
// loops run and leave a tail).
std::vector<float> special_values() {
  std::vector<float> v = {0.0f,
                          -0.0f,
                          Limits::quiet_NaN(),
                          -Limits::quiet_NaN(),
                          std::bit_cast<float>(0x7fc12345u),
                          std::bit_cast<float>(0xffa00001u),
                          Limits::infinity(),
                          -Limits::infinity(),
                          Limits::denorm_min(),
                          -Limits::denorm_min(),
                          1e-40f,
                          -1e-40f,
                          Limits::min(),
                          -Limits::min(),
                          Limits::max(),
                          -Limits::max(),
                          88.72f,
                          -88.72f,
                          89.0f,
                          -89.0f,
                          104.0f,
                          -104.0f,
                          100.0f,
                          -100.0f,
                          1000.0f,
                          -1000.0f,
                          1e30f,
                          -1e30f,
                          9.0f,
                          -9.0f,
                          1.0f,
                          -1.0f,
                          -3.0f,
                          0.5f,
                          -0.5f,
                          1e-7f,
                          -1e-7f};
  for (int i = 0; i < 1000; ++i) v.push_back(static_cast<float>(i - 500) * 0.0137f);
  return v;
}

void expect_same_bits(float got, float want, const std::string& where) {
  if (std::isnan(want)) {
    EXPECT_TRUE(std::isnan(got)) << where;
  } else {
    EXPECT_EQ(bits(got), bits(want)) << where << ": got " << got << ", want " << want;
  }
}

TEST(Activations, ContiguousTensorsMatchTheDefinitionsBitForBit) {
  const std::vector<float> input = special_values();
  for (const Function& f : kFunctions) {
    // Every length up to the full set, so each grouping meets each tail length.
    for (std::size_t n : {std::size_t{1}, std::size_t{7}, std::size_t{8}, std::size_t{13}, input.size()}) {
      std::vector<float> data(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(n));
      Tensor t = Tensor::borrow(data.data(), n, {n});
      f.in_place(t);
      for (std::size_t i = 0; i < n; ++i) {
        expect_same_bits(data[i], f.reference(input[i]), f.name + " of " + std::to_string(input[i]));
      }
    }
  }
}

// A rank-3 view whose elements are scattered over a larger buffer: the view's elements
// change exactly as the definitions say, and no other bit of the buffer changes.
TEST(Activations, StridedViewsTouchOnlyTheirElements) {
  const std::vector<float> values = special_values();
  std::vector<float> original(150);
  for (std::size_t i = 0; i < original.size(); ++i) original[i] = values[(i * 7) % values.size()];
  struct View {
    std::string label;
    std::size_t rank;
    Dims4 dims;
    Strides4 strides;
  };
  const View views[] = {
      {"transposed 6 x 5 matrix", 2, {1, 1, 6, 5}, {0, 0, 1, 6}},
      {"rank 3 with gaps", 3, {1, 3, 4, 5}, {0, 48, 11, 2}},
      {"rank 4 with a reversed nesting", 4, {2, 2, 3, 4}, {1, 70, 2, 8}},
  };
  for (const Function& f : kFunctions) {
    for (const View& v : views) {
      SCOPED_TRACE(f.name + ", " + v.label);
      std::vector<float> data = original;
      Tensor t = Tensor::borrow_strided(data.data(), data.size(), v.rank, v.dims, v.strides);
      ASSERT_FALSE(t.is_contiguous());
      std::vector<bool> in_view(data.size(), false);
      for (std::size_t a = 0; a < v.dims[0]; ++a) {
        for (std::size_t b = 0; b < v.dims[1]; ++b) {
          for (std::size_t c = 0; c < v.dims[2]; ++c) {
            for (std::size_t d = 0; d < v.dims[3]; ++d) {
              in_view[a * static_cast<std::size_t>(v.strides[0]) + b * static_cast<std::size_t>(v.strides[1]) +
                      c * static_cast<std::size_t>(v.strides[2]) + d * static_cast<std::size_t>(v.strides[3])] = true;
            }
          }
        }
      }
      f.in_place(t);
      for (std::size_t i = 0; i < data.size(); ++i) {
        if (in_view[i]) {
          expect_same_bits(data[i], f.reference(original[i]), "element " + std::to_string(i));
        } else {
          EXPECT_EQ(bits(data[i]), bits(original[i])) << "element " << i << " lies outside the view";
        }
      }
    }
  }
}

TEST(Activations, ContiguousViewLeavesTheRestOfItsBufferAlone) {
  std::vector<float> data(20, -2.0f);
  Tensor t = Tensor::borrow(data.data(), 20, {3, 4});  // 12 of 20 elements
  relu_in_place(t);
  for (std::size_t i = 0; i < 12; ++i) EXPECT_EQ(data[i], 0.0f);
  for (std::size_t i = 12; i < 20; ++i) EXPECT_EQ(data[i], -2.0f);
}

TEST(Activations, ValuesFromTheDefinitions) {
  const float nan = Limits::quiet_NaN();
  std::vector<float> r = {-1.0f, -0.0f, 0.0f, 2.5f, nan};
  Tensor rt = Tensor::borrow(r.data(), r.size(), {r.size()});
  relu_in_place(rt);
  EXPECT_EQ(bits(r[0]), bits(0.0f));
  EXPECT_EQ(bits(r[1]), bits(0.0f));  // +0, not -0
  EXPECT_EQ(bits(r[3]), bits(2.5f));
  EXPECT_EQ(bits(r[4]), bits(0.0f));  // NaN gives +0

  std::vector<float> l = {-100.0f, -0.0f, 3.0f, nan};
  Tensor lt = Tensor::borrow(l.data(), l.size(), {l.size()});
  leaky_relu_in_place(lt);
  EXPECT_EQ(l[0], -1.0f);
  EXPECT_EQ(bits(l[1]), bits(-0.0f));
  EXPECT_EQ(l[2], 3.0f);
  EXPECT_TRUE(std::isnan(l[3]));

  std::vector<float> g = {0.0f, 1.0f, -3.0f};
  Tensor gt = Tensor::borrow(g.data(), g.size(), {g.size()});
  gelu_in_place(gt);
  EXPECT_EQ(g[0], 0.0f);
  EXPECT_NEAR(g[1], 0.8413447, 1e-6);   // Φ(1)
  EXPECT_NEAR(g[2], -0.0040496, 1e-6);  // -3 Φ(-3)

  std::vector<float> s = {0.0f, -100.0f, 100.0f, -1000.0f};
  Tensor st = Tensor::borrow(s.data(), s.size(), {s.size()});
  sigmoid_in_place(st);
  EXPECT_EQ(s[0], 0.5f);
  EXPECT_EQ(bits(s[1]), bits(0.0f));
  EXPECT_EQ(s[2], 1.0f);
  EXPECT_EQ(bits(s[3]), bits(0.0f));

  std::vector<float> si = {-100.0f, 0.0f, 100.0f};
  Tensor sit = Tensor::borrow(si.data(), si.size(), {si.size()});
  silu_in_place(sit);
  EXPECT_EQ(bits(si[0]), bits(-0.0f));
  EXPECT_EQ(si[1], 0.0f);
  EXPECT_EQ(si[2], 100.0f);

  std::vector<float> th = {0.0f, 1.0f, 100.0f, -100.0f, 1000.0f};
  Tensor tht = Tensor::borrow(th.data(), th.size(), {th.size()});
  tanh_in_place(tht);
  EXPECT_EQ(th[0], 0.0f);
  EXPECT_NEAR(th[1], 0.7615942, 1e-6);
  EXPECT_EQ(th[2], 1.0f);
  EXPECT_EQ(th[3], -1.0f);
  EXPECT_EQ(th[4], 1.0f);
}

// Every 4093rd float of [-110, 110] (beyond it sigmoid and tanh are exactly 0 or ±1 and
// SiLU is x or -0), and every float of the two stretches where the rounding is hardest:
// around x = -24 ln 2 = -16.64, where 1 + e^-x passes 2^24 and is rounded to even, and
// below -87.3, where the sigmoid is a denormal (fewer bits) that SiLU multiplies back up.
std::vector<float> swept_range() {
  const auto ordered = [](float v) {
    const auto b = static_cast<std::int64_t>(bits(v));
    return b & 0x80000000 ? -(b & 0x7fffffff) : b;
  };
  const auto from_ordered = [](std::int64_t o) {
    return std::bit_cast<float>(o < 0 ? static_cast<std::uint32_t>(-o) | 0x80000000u : static_cast<std::uint32_t>(o));
  };
  std::vector<float> v;
  for (std::int64_t o = ordered(-110.0f); o <= ordered(110.0f); o += 4093) v.push_back(from_ordered(o));
  for (const auto& [low, high] : {std::pair{-16.8f, -16.6f}, std::pair{-88.8f, -87.3f}}) {
    for (std::int64_t o = ordered(low); o <= ordered(high); ++o) v.push_back(from_ordered(o));
  }
  return v;
}

// The vector forms behind sigmoid, SiLU and tanh against the C library's expf and tanhf,
// on the special values and swept over the range: NaN, ±0, ±inf, 0 and ±1 exactly, the
// rest within the units in the last place stated in math.h (the worst over every float
// of [-110, 110]: 4 for sigmoid at -16.7775002, 6 for SiLU at -88.7226181).
TEST(Activations, ExpAndTanhStayCloseToTheCLibrary) {
  const auto ordered = [](float v) {
    const auto b = static_cast<std::int64_t>(bits(v));
    return b & 0x80000000 ? -(b & 0x7fffffff) : b;
  };
  const struct {
    std::string name;
    void (*in_place)(Tensor&);
    float (*libm)(float);
    std::int64_t max_ulps;
  } cases[] = {{"sigmoid", sigmoid_in_place, ref_sigmoid, 4},
               {"silu", silu_in_place, [](float x) { return x * ref_sigmoid(x); }, 6},
               {"tanh", tanh_in_place, [](float x) { return tanhf(x); }, 3}};
  std::vector<float> input = special_values();
  const std::vector<float> swept = swept_range();
  input.insert(input.end(), swept.begin(), swept.end());
  for (const auto& c : cases) {
    std::vector<float> data = input;
    Tensor t = Tensor::borrow(data.data(), data.size(), {data.size()});
    c.in_place(t);
    std::int64_t worst = 0;
    float worst_at = 0.0f;
    for (std::size_t i = 0; i < data.size(); ++i) {
      const float want = c.libm(input[i]);
      if (std::isnan(want) || std::isinf(want) || want == 0.0f || std::fabs(want) == 1.0f) {
        if (bits(data[i]) != bits(want) && !(std::isnan(want) && std::isnan(data[i]))) {
          expect_same_bits(data[i], want, c.name + " of " + std::to_string(input[i]));
        }
        continue;
      }
      const std::int64_t d = std::llabs(ordered(data[i]) - ordered(want));
      if (d > worst) {
        worst = d;
        worst_at = input[i];
      }
    }
    EXPECT_LE(worst, c.max_ulps) << c.name << ", worst at " << std::setprecision(9) << worst_at;
  }
}

TEST(Activations, TensorWithoutElementsIsLeftAlone) {
  for (const Function& f : kFunctions) {
    Tensor empty = Tensor::zeros({0, 5});
    f.in_place(empty);
    Tensor moved_from;
    f.in_place(moved_from);
  }
}

}  // namespace
}  // namespace nuv
