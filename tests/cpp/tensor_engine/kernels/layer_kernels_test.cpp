#include "tensor_engine/kernels/layer_kernels.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "tensor_engine/cpu_features.h"
#include "tensor_engine/kernels/layer_kernel.h"
#include "tensor_engine/kernels/supported_kernels.h"
#include "tensor_engine/test_values.h"

namespace nuv::kernels {
namespace {

using nuv::testing::supported_kernels;

TEST(LayerKernel, DefaultIsTheFastestSupportedUnlessForced) {
  EXPECT_TRUE(layer_kernel_supported(LayerKernel::portable));
  EXPECT_EQ(layer_kernel_supported(LayerKernel::avx2), cpu_features().avx2 && cpu_features().fma);
  EXPECT_EQ(layer_kernel_supported(LayerKernel::avx512),
            cpu_features().avx512f && cpu_features().avx2 && cpu_features().fma);
  const char* forced = std::getenv("NUV_LAYER_KERNEL");
  const std::vector<LayerKernel> kernels = supported_kernels();
  LayerKernel expected = kernels.back();
  for (const LayerKernel k : kernels) {
    if (forced != nullptr && std::strcmp(forced, layer_kernel_name(k)) == 0) expected = k;
  }
  EXPECT_EQ(default_layer_kernel(), expected);
}

// Distance in units in the last place: how many floats lie between a and b (same-sign
// ordering through the bit patterns; across zero the two halves add up).
std::int64_t ulps(float a, float b) {
  const auto ordered = [](float v) {
    const auto bits = static_cast<std::int64_t>(std::bit_cast<std::uint32_t>(v));
    return bits & 0x80000000 ? -(bits & 0x7fffffff) : bits;
  };
  return std::llabs(ordered(a) - ordered(b));
}

// Inputs over the whole float range: every 65521st bit pattern (both signs, denormals,
// large magnitudes), the specials, and the edges of each function's regions. Odd in
// length so that each kernel's tail is reached.
std::vector<float> whole_range() {
  std::vector<float> v;
  for (std::uint64_t bits = 0; bits <= 0xffffffffu; bits += 65521)
    v.push_back(std::bit_cast<float>(static_cast<std::uint32_t>(bits)));
  const float inf = std::numeric_limits<float>::infinity();
  for (const float s : {0.0f,
                        -0.0f,
                        inf,
                        -inf,
                        std::numeric_limits<float>::quiet_NaN(),
                        std::numeric_limits<float>::denorm_min(),
                        -std::numeric_limits<float>::denorm_min(),
                        std::numeric_limits<float>::min(),
                        std::numeric_limits<float>::max(),
                        -std::numeric_limits<float>::max(),
                        88.72283f,
                        88.72284f,
                        89.0f,
                        -87.33654f,
                        -87.5f,
                        -103.27893f,
                        -103.97208f,
                        -104.0f,
                        0.625f,
                        -0.625f,
                        0.62499994f,
                        1e-30f,
                        9.0f,
                        -9.0f}) {
    v.push_back(s);
  }
  for (int i = -2000; i <= 2000; ++i) v.push_back(static_cast<float>(i) * 0.0513f);
  if (v.size() % 2 == 0) v.push_back(0.5f);
  return v;
}

struct FunctionCase {
  const char* name;
  void (*vector)(LayerKernel, const float*, float*, std::size_t);
  float (*scalar)(float);
  std::int64_t max_ulps;
};

class VectorMath : public ::testing::TestWithParam<FunctionCase> {};

// Every kernel within the stated bound of the C library's single-precision function (the
// sample's worst cases are 1, 2 and 2 units for exp, sigmoid and tanh; the bounds leave
// room for inputs between the samples: over every float, sigmoid's worst is 4 units, near
// x = -16.7, where 1 + e^-x passes 2^24);
// NaN stays NaN, and every kernel gives the same bits.
TEST_P(VectorMath, WithinUlpsOfTheCLibraryOverTheWholeRange) {
  const FunctionCase& c = GetParam();
  const std::vector<float> in = whole_range();
  std::vector<float> first;
  for (const LayerKernel kernel : supported_kernels()) {
    SCOPED_TRACE(layer_kernel_name(kernel));
    std::vector<float> out(in.size());
    c.vector(kernel, in.data(), out.data(), in.size());
    std::int64_t worst = 0;
    float worst_at = 0.0f;
    for (std::size_t i = 0; i < in.size(); ++i) {
      const float expected = c.scalar(in[i]);
      if (std::isnan(expected)) {
        ASSERT_TRUE(std::isnan(out[i])) << "at " << in[i];
        continue;
      }
      ASSERT_FALSE(std::isnan(out[i])) << "at " << in[i];
      if (std::isinf(expected) || expected == 0.0f) {
        ASSERT_EQ(std::bit_cast<std::uint32_t>(out[i]), std::bit_cast<std::uint32_t>(expected)) << "at " << in[i];
        continue;
      }
      const std::int64_t d = ulps(out[i], expected);
      if (d > worst) {
        worst = d;
        worst_at = in[i];
      }
    }
    EXPECT_LE(worst, c.max_ulps) << "worst at " << worst_at;
    if (first.empty()) {
      first = out;
    } else {
      EXPECT_EQ(std::memcmp(first.data(), out.data(), out.size() * sizeof(float)), 0);
    }
  }
}

float scalar_exp(float v) { return std::exp(v); }
float scalar_sigmoid(float v) { return 1.0f / (1.0f + std::exp(-v)); }
float scalar_tanh(float v) { return std::tanh(v); }

INSTANTIATE_TEST_SUITE_P(Functions, VectorMath,
                         ::testing::Values(FunctionCase{"exp", exp_floats, scalar_exp, 2},
                                           FunctionCase{"sigmoid", sigmoid_floats, scalar_sigmoid, 4},
                                           FunctionCase{"tanh", tanh_floats, scalar_tanh, 3}),
                         [](const ::testing::TestParamInfo<FunctionCase>& param) {
                           return std::string(param.param.name);
                         });

struct ProductCase {
  std::size_t n, k;
  std::ptrdiff_t row_pad, x_step;
};

// y = x · M against a double-precision sum, for odd sizes that reach every tail, padded
// rows and a strided x; y starts as NaN and must be fully written (zeros when k = 0).
TEST(RowTimesMatrix, MatchesADoubleSumOnEveryKernel) {
  const ProductCase cases[] = {{1, 1, 0, 1},  {3, 5, 0, 1},   {15, 4, 1, 2},   {16, 8, 0, 1},    {17, 7, 3, 1},
                               {33, 9, 0, 3}, {31, 13, 5, 1}, {100, 37, 0, 1}, {768, 256, 0, 1}, {5, 0, 0, 1}};
  for (const ProductCase& c : cases) {
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(c.n) + c.row_pad;
    const std::vector<float> m = testing::uniform_values(static_cast<std::size_t>(row) * c.k + 1, 11);
    const std::vector<float> x = testing::uniform_values(c.k * static_cast<std::size_t>(c.x_step) + 1, 12);
    for (const LayerKernel kernel : supported_kernels()) {
      SCOPED_TRACE(::testing::Message() << layer_kernel_name(kernel) << " n " << c.n << " k " << c.k);
      std::vector<float> y(c.n + 1, std::numeric_limits<float>::quiet_NaN());
      row_times_matrix(kernel, c.n, c.k, y.data(), m.data(), row, x.data(), c.x_step);
      for (std::size_t j = 0; j < c.n; ++j) {
        double sum = 0.0, magnitude = 0.0;
        for (std::size_t q = 0; q < c.k; ++q) {
          const double p = static_cast<double>(x[q * c.x_step]) * m[q * row + j];
          sum += p;
          magnitude += std::fabs(p);
        }
        ASSERT_NEAR(y[j], sum, 1e-6 * (magnitude + 1e-30) * (c.k + 1)) << "column " << j;
      }
      EXPECT_TRUE(std::isnan(y[c.n])) << "wrote past the end";
    }
  }
}

// The GRU gate arithmetic against the formulas in double precision, with and without
// biases, for hidden sizes that reach every tail; every kernel gives the same bits.
TEST(GruGates, FollowTheGateFormulasOnEveryKernel) {
  for (const std::size_t hidden : {1u, 5u, 16u, 17u, 37u, 64u}) {
    for (const bool biased : {true, false}) {
      const std::vector<float> gi = testing::uniform_values(3 * hidden, -6.0f, 6.0f, 21);
      const std::vector<float> gh = testing::uniform_values(3 * hidden, -6.0f, 6.0f, 22);
      const std::vector<float> bi = testing::uniform_values(3 * hidden, 23);
      const std::vector<float> bh = testing::uniform_values(3 * hidden, 24);
      const std::vector<float> h0 = testing::uniform_values(hidden, 25);
      std::vector<double> expected(hidden);
      for (std::size_t i = 0; i < hidden; ++i) {
        const auto b = [&](const std::vector<float>& v, std::size_t at) { return biased ? double{v[at]} : 0.0; };
        const auto sig = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
        const double r = sig(gi[i] + b(bi, i) + gh[i] + b(bh, i));
        const double z = sig(gi[hidden + i] + b(bi, hidden + i) + gh[hidden + i] + b(bh, hidden + i));
        const double n =
            std::tanh(r * (gh[2 * hidden + i] + b(bh, 2 * hidden + i)) + gi[2 * hidden + i] + b(bi, 2 * hidden + i));
        expected[i] = z * h0[i] + (1.0 - z) * n;
      }
      std::vector<float> first;
      for (const LayerKernel kernel : supported_kernels()) {
        SCOPED_TRACE(::testing::Message() << layer_kernel_name(kernel) << " H " << hidden << " biased " << biased);
        std::vector<float> h = h0;
        gru_gates(kernel, hidden, gi.data(), gh.data(), biased ? bi.data() : nullptr, biased ? bh.data() : nullptr,
                  h.data());
        for (std::size_t i = 0; i < hidden; ++i) ASSERT_NEAR(h[i], expected[i], 2e-6) << "unit " << i;
        if (first.empty()) {
          first = h;
        } else {
          EXPECT_EQ(std::memcmp(first.data(), h.data(), h.size() * sizeof(float)), 0);
        }
      }
    }
  }
}

struct StepCase {
  std::size_t input, hidden;
  std::ptrdiff_t row_pad, x_step;
};

// The one-walk GRU step against the formulas in double precision, for input and hidden
// sizes that reach every tail (fewer, as many and more inputs than hidden units), padded
// weight rows and a strided input, with and without biases. On each kernel it gives the
// bits of its two products and its gate arithmetic run apart, and writes nothing past h.
TEST(GruStep, FollowsTheFormulasOnEveryKernel) {
  const StepCase cases[] = {{1, 1, 0, 1},   {3, 5, 0, 1},   {5, 3, 2, 2},   {17, 16, 0, 1},
                            {16, 17, 1, 1}, {37, 33, 3, 3}, {64, 64, 0, 1}, {8, 4, 0, 1}};
  for (const StepCase& c : cases) {
    const std::size_t gates = 3 * c.hidden;
    const std::ptrdiff_t row = static_cast<std::ptrdiff_t>(gates) + c.row_pad;
    const std::vector<float> w_ih = testing::uniform_values(static_cast<std::size_t>(row) * c.input, 31);
    const std::vector<float> w_hh = testing::uniform_values(static_cast<std::size_t>(row) * c.hidden, 32);
    const std::vector<float> x = testing::uniform_values(c.input * static_cast<std::size_t>(c.x_step), -2.0f, 2.0f, 33);
    const std::vector<float> bi = testing::uniform_values(gates, 34);
    const std::vector<float> bh = testing::uniform_values(gates, 35);
    const std::vector<float> h0 = testing::uniform_values(c.hidden, 36);
    for (const bool biased : {true, false}) {
      std::vector<double> expected(c.hidden);
      for (std::size_t i = 0; i < c.hidden; ++i) {
        const auto product = [&](std::size_t column) {
          double in = biased ? double{bi[column]} : 0.0, hid = biased ? double{bh[column]} : 0.0;
          for (std::size_t q = 0; q < c.input; ++q) {
            in += double{x[q * static_cast<std::size_t>(c.x_step)]} * w_ih[q * static_cast<std::size_t>(row) + column];
          }
          for (std::size_t q = 0; q < c.hidden; ++q)
            hid += double{h0[q]} * w_hh[q * static_cast<std::size_t>(row) + column];
          return std::pair{in, hid};
        };
        const auto sig = [](double v) { return 1.0 / (1.0 + std::exp(-v)); };
        const auto [ir, hr] = product(i);
        const auto [iz, hz] = product(c.hidden + i);
        const auto [in, hn] = product(2 * c.hidden + i);
        const double r = sig(ir + hr), z = sig(iz + hz);
        expected[i] = z * h0[i] + (1.0 - z) * std::tanh(in + r * hn);
      }
      for (const LayerKernel kernel : supported_kernels()) {
        SCOPED_TRACE(::testing::Message()
                     << layer_kernel_name(kernel) << " I " << c.input << " H " << c.hidden << " biased " << biased);
        std::vector<float> h = h0;
        h.push_back(std::numeric_limits<float>::quiet_NaN());
        std::vector<float> gi(gates), gh(gates);
        GruStepOperands step;
        step.input = c.input;
        step.hidden = c.hidden;
        step.x = x.data();
        step.x_step = c.x_step;
        step.h = h.data();
        step.w_ih = w_ih.data();
        step.w_ih_row_stride = row;
        step.w_hh = w_hh.data();
        step.w_hh_row_stride = row;
        step.b_ih = biased ? bi.data() : nullptr;
        step.b_hh = biased ? bh.data() : nullptr;
        step.gi = gi.data();
        step.gh = gh.data();
        gru_step(kernel, step);
        for (std::size_t i = 0; i < c.hidden; ++i) {
          ASSERT_NEAR(h[i], expected[i], 1e-5 * (1.0 + static_cast<double>(c.input + c.hidden) / 16)) << "unit " << i;
        }
        EXPECT_TRUE(std::isnan(h[c.hidden])) << "wrote past the end";

        std::vector<float> apart = h0, gi_apart(gates), gh_apart(gates);
        row_times_matrix(kernel, gates, c.input, gi_apart.data(), w_ih.data(), row, x.data(), c.x_step);
        row_times_matrix(kernel, gates, c.hidden, gh_apart.data(), w_hh.data(), row, h0.data(), 1);
        gru_gates(kernel, c.hidden, gi_apart.data(), gh_apart.data(), step.b_ih, step.b_hh, apart.data());
        EXPECT_EQ(std::memcmp(apart.data(), h.data(), c.hidden * sizeof(float)), 0);
      }
    }
  }
}

}  // namespace
}  // namespace nuv::kernels
