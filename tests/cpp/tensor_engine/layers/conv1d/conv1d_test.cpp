/*
 * Tests a 1-D convolution against PyTorch's F.conv1d over groups, dilation, stride, padding and
 * batch sizes, against hand-worked outputs, for batch-versus-single agreement, and for failures
 * before allocation. make fills Conv1dSettings and sets grouped whenever groups ≠ 1. Conv1dFixture
 * draws a weight and an optional bias, borrows them into Conv1dParams, and layer() builds a Conv1d
 * on demand. Inputs are rank 2 [C, L] or rank 3 [N, C, L], and forward returns a Heap tensor while
 * giving back the Stack input and scratch.
 */
#include "tensor_engine/layers/conv1d/conv1d.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/torch_reference.h"
#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/test_values.h"

namespace nuv {
namespace {

using ::testing::ElementsAreArray;
using nuv::testing::FailsWith;
using nuv::testing::run_torch;
using nuv::testing::TorchArray;
using nuv::testing::uniform_values;

// grouped is derived from groups once. A caller that later edits groups, as the zero-groups
// failure case does, keeps the old grouped value.
Conv1dSettings make(std::size_t in, std::size_t out, std::size_t kernel, std::size_t stride, std::size_t padding,
                    std::size_t dilation, std::size_t groups = 1) {
  Conv1dSettings s;
  s.in_channels = in;
  s.out_channels = out;
  s.kernel_size = kernel;
  s.stride = stride;
  s.padding = padding;
  s.dilation = dilation;
  s.groups = groups;
  s.grouped = groups != 1;
  return s;
}

// A convolution with its parameters held as "file" memory: PyTorch's [out, in/g, k]
// weight buffer is our [out, (in/g)·k] matrix.
struct Conv1dFixture {
  Conv1dSettings settings;
  std::vector<float> weight;
  std::vector<float> bias;
  Conv1dParams params;

  Conv1dFixture(const Conv1dSettings& s, bool with_bias, unsigned seed) : settings(s) {
    // in/g is divided first, then multiplied by k: make(8, 4, 5, 2, 2, 1, 4) gives 8/4·5 = 10, so
    // the weight is [4, 10].
    const std::size_t row = s.in_channels / s.groups * s.kernel_size;
    weight = uniform_values(s.out_channels * row, seed);
    params.weight = Tensor::borrow(weight.data(), weight.size(), {s.out_channels, row});
    // Without a bias, params.bias is left as constructed, which PyTorch sees as None.
    if (with_bias) {
      bias = uniform_values(s.out_channels, seed + 1);
      params.bias = Tensor::borrow(bias.data(), bias.size(), {s.out_channels});
    }
  }
  // Each call builds a new Conv1d over the fixture's borrowed weight, so the fixture must outlive
  // the layer.
  Conv1d layer() const { return Conv1d(params, settings); }
};

class Conv1dTest : public ::testing::Test {
 protected:
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 1 << 20, 1 << 20);
};

TEST_F(Conv1dTest, MatchesTorchConv1dOverGroupsDilationsStridesAndBatches) {
  NUV_REQUIRE_TORCH();
  struct Case {
    std::string name;
    Conv1dSettings settings;
    long batch;  // −1: a rank-2 input
    std::size_t length;
    bool bias;
  };
  // Output length is (L + 2p − d(k − 1) − 1)/s + 1. For "dilated 3, stride 3" that is (17 + 4 − 9
  // − 1)/3 + 1 = 3 + 1 = 4. "batch 0" must give an empty output.
  const std::vector<Case> cases = {
      {"kernel 1", make(4, 6, 1, 1, 0, 1), -1, 7, true},
      {"k 3, d 2, p 2 on L 5", make(3, 4, 3, 1, 2, 2), -1, 5, true},
      {"stride 2, k 3, p 1 on L 6", make(3, 5, 3, 2, 1, 1), 3, 6, false},
      {"k 7 padded to keep the length", make(5, 3, 7, 1, 3, 1), 1, 11, true},
      {"dilated 3, stride 3", make(2, 3, 4, 3, 2, 3), 3, 17, true},
      {"grouped 2", make(4, 6, 3, 1, 1, 1, 2), 3, 9, true},
      {"grouped 4, stride 2", make(8, 4, 5, 2, 2, 1, 4), -1, 13, false},
      {"depthwise k 15", make(6, 6, 15, 1, 7, 1, 6), 1, 20, true},
      {"depthwise k 3 dilated 2", make(5, 5, 3, 1, 2, 2, 5), 3, 9, false},
      {"depthwise, two outputs per channel", make(3, 6, 5, 1, 2, 1, 3), -1, 8, true},
      {"batch 0", make(3, 4, 3, 1, 1, 1), 0, 5, true},
  };

  std::map<std::string, TorchArray> inputs;
  std::string snippet = "import torch.nn.functional as F\n";
  std::vector<std::string> outputs;
  std::vector<Conv1dFixture> fixtures;
  std::vector<std::vector<float>> xs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Conv1dSettings& s = c.settings;
    fixtures.emplace_back(s, c.bias, static_cast<unsigned>(10 * i + 1));
    // A rank-2 case is passed to PyTorch as a batch of one, and its leading 1 is dropped again
    // from the expected shape.
    const std::size_t batch = c.batch < 0 ? 1 : static_cast<std::size_t>(c.batch);
    xs.push_back(uniform_values(batch * s.in_channels * c.length, static_cast<unsigned>(7 * i + 3)));
    const std::string n = std::to_string(i);
    const auto i64 = [](std::size_t v) { return static_cast<std::int64_t>(v); };
    inputs["x" + n] = {{i64(batch), i64(s.in_channels), i64(c.length)}, xs.back()};
    // PyTorch views the same buffer as [out, in/g, k].
    inputs["w" + n] = {{i64(s.out_channels), i64(s.in_channels / s.groups), i64(s.kernel_size)},
                       fixtures.back().weight};
    std::string bias = "None";
    if (c.bias) {
      inputs["b" + n] = {{i64(s.out_channels)}, fixtures.back().bias};
      bias = "b" + n;
    }
    // One line per case goes into the snippet, so a single run_torch call yields every reference.
    snippet += "y" + n + " = F.conv1d(x" + n + ", w" + n + ", " + bias + ", stride=" + std::to_string(s.stride) +
               ", padding=" + std::to_string(s.padding) + ", dilation=" + std::to_string(s.dilation) +
               ", groups=" + std::to_string(s.groups) + ")\n";
    outputs.push_back("y" + n);
  }
  const auto reference = run_torch(inputs, snippet, outputs);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const TorchArray& want = reference.at("y" + std::to_string(i));
    std::vector<std::size_t> extents = {c.settings.in_channels, c.length};
    if (c.batch >= 0) extents.insert(extents.begin(), static_cast<std::size_t>(c.batch));
    Tensor y = fixtures[i].layer().forward(*arenas, nuv::testing::stack_copy(arenas->stack(), extents, xs[i]));

    const std::vector<std::size_t> want_shape(want.shape.begin() + (c.batch < 0 ? 1 : 0), want.shape.end());
    EXPECT_THAT(y.shape(), ElementsAreArray(want_shape));
    EXPECT_EQ(y.storage_kind(), TensorStorageKind::Heap);
    EXPECT_EQ(arenas->stack().used(), 0u) << "scratch and the input are given back";
    ASSERT_EQ(y.element_count(), want.values.size());
    // The tolerance grows with the summed terms k·in + 1, where the +1 is the bias. Depthwise k 15
    // on six channels gives 91 terms and a bound of 3.64e-4. in_channels is not divided by groups,
    // so grouped cases get a looser bound.
    const double terms = static_cast<double>(c.settings.kernel_size * c.settings.in_channels + 1);
    for (std::size_t k = 0; k < want.values.size(); ++k) {
      ASSERT_TRUE(std::isfinite(y.data()[k])) << "element " << k;
      ASSERT_NEAR(y.data()[k], want.values[k], 4e-6 * terms) << "element " << k;
    }
    y.release();
    // Once the result is released, Heap use is zero, so forward left no other Heap allocation
    // behind.
    EXPECT_EQ(arenas->heap().used(), 0u);
  }
}

// k = 3, d = 2, p = 2 on L = 5 keeps the length, and output 0 reads the padded positions
// 0, 2 and 4: zero, x[0] and x[2].
TEST_F(Conv1dTest, DilatedKernelReadsThePaddingItSpans) {
  // Weights 100, 10 and 1 put each tap in its own decimal digit. At t = 2 the output is 135, from
  // P[2] = 1, P[4] = 3 and P[6] = 5.
  std::vector<float> weight = {100.0f, 10.0f, 1.0f};
  Conv1dParams params;
  params.weight = Tensor::borrow(weight.data(), weight.size(), {1, 3});
  const Conv1d layer(params, make(1, 1, 3, 1, 2, 2));
  std::vector<float> x = {1.0f, 2.0f, 3.0f, 4.0f, 5.0f};
  EXPECT_EQ(layer.output_length(5), 5u);
  Tensor y = layer.forward(*arenas, Tensor::borrow(x.data(), x.size(), {1, 5}));
  ASSERT_THAT(y.shape(), ElementsAreArray({1u, 5u}));
  // P = 0 0 1 2 3 4 5 0 0; output t reads P[t], P[t + 2], P[t + 4].
  EXPECT_THAT(nuv::testing::contents(y), ElementsAreArray({13.0f, 24.0f, 135.0f, 240.0f, 350.0f}));
  // Stride 2, k 3, p 1 on L 6 gives (6 + 2 − 2 − 1)/2 + 1 = 2 + 1 = 3.
  EXPECT_EQ(Conv1d(params, make(1, 1, 3, 2, 1, 1)).output_length(6), 3u);
}

// Every sample of a batch, and the only sample of a [1, C, L] input, equals the [C, L]
// call on that sample bit for bit; the rank is kept.
TEST_F(Conv1dTest, BatchedSamplesEqualSingleSampleCalls) {
  for (const std::size_t groups : {std::size_t{1}, std::size_t{2}, std::size_t{4}}) {
    SCOPED_TRACE(groups);
    const Conv1dFixture f(make(4, 8, 3, 1, 1, 2, groups), true, 3);
    const std::vector<float> x = uniform_values(3 * 4 * 9, 8);
    Tensor batched = f.layer().forward(*arenas, Tensor::borrow(const_cast<float*>(x.data()), x.size(), {3, 4, 9}));
    // Length (9 + 2 − 2·2 − 1)/1 + 1 = 7, so there are eight channels of seven outputs per sample.
    ASSERT_THAT(batched.shape(), ElementsAreArray({3u, 8u, 7u}));
    for (std::size_t n = 0; n < 3; ++n) {
      std::vector<float> one(x.begin() + static_cast<std::ptrdiff_t>(n * 36),
                             x.begin() + static_cast<std::ptrdiff_t>((n + 1) * 36));
      Tensor single = f.layer().forward(*arenas, Tensor::borrow(one.data(), one.size(), {4, 9}));
      Tensor single3 = f.layer().forward(*arenas, Tensor::borrow(one.data(), one.size(), {1, 4, 9}));
      EXPECT_THAT(single3.shape(), ElementsAreArray({1u, 8u, 7u}));
      // Each sample reads 4·9 = 36 inputs and writes 8·7 = 56 outputs at offset n·56 of the
      // batched result.
      EXPECT_EQ(0, std::memcmp(single.data(), batched.data() + n * 56, 56 * sizeof(float))) << "sample " << n;
      EXPECT_EQ(0, std::memcmp(single.data(), single3.data(), 56 * sizeof(float))) << "sample " << n;
    }
  }
}

// Zero high-water marks on both Stack and Heap show that every case fails before allocating
// anything.
TEST_F(Conv1dTest, FailuresComeBeforeAnyAllocation) {
  std::vector<float> x(64, 1.0f);
  const Conv1dFixture plain(make(2, 2, 3, 1, 1, 1), true, 1);
  const Conv1dFixture grouped(make(2, 2, 3, 1, 1, 1, 2), true, 1);
  Conv1dSettings zero_stride = plain.settings;
  zero_stride.stride = 0;
  Conv1dSettings zero_groups = grouped.settings;
  zero_groups.groups = 0;
  Conv1dSettings wide = plain.settings;
  // Dilation 3 with k 3 spans 3·2 + 1 = 7 positions, which does not fit the unpadded length of 4.
  wide.dilation = 3;
  wide.padding = 0;
  // Two groups divide two input channels but not three output channels.
  Conv1dSettings indivisible = make(2, 3, 1, 1, 0, 1, 2);
  struct Case {
    std::string name;
    Conv1d layer;
    std::vector<std::size_t> extents;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"rank 1", plain.layer(), {8}, "Conv1D only works for 2D and 3D inputs"},
      {"rank 4", plain.layer(), {1, 1, 2, 8}, "Conv1D only works for 2D and 3D inputs"},
      {"zero stride", Conv1d(plain.params, zero_stride), {2, 8}, "attempt to divide by zero"},
      {"zero groups", Conv1d(grouped.params, zero_groups), {1, 2, 8}, "attempt to divide by zero"},
      {"kernel wider than the input",
       Conv1d(plain.params, wide),
       {2, 4},
       "Conv1D kernel spanning 7 positions is larger than the padded input of 4"},
      {"channels", plain.layer(), {3, 8}, "Conv1D expects 2 input channels, got 3"},
      {"groups dividing neither",
       Conv1d(plain.params, indivisible),
       {2, 8},
       "Conv1D groups must divide in_channels and out_channels"},
      {"weight shape",
       Conv1d(grouped.params, plain.settings),
       {2, 8},
       "Conv1D weight must be a contiguous [2, 6] matrix"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tensor in = Tensor::borrow(x.data(), x.size(), std::span<const std::size_t>(c.extents));
    // in is moved into forward inside the matcher's callable, and each loop pass borrows a new
    // one.
    EXPECT_THAT([&] { (void)c.layer.forward(*arenas, std::move(in)); }, FailsWith(c.message));
  }
  EXPECT_EQ(arenas->stack().high_water_mark(), 0u);
  EXPECT_EQ(arenas->heap().high_water_mark(), 0u);
}

}  // namespace
}  // namespace nuv
