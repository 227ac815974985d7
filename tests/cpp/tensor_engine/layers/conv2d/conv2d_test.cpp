/*
 * Checks the 2-D convolution layer in its plain, per-group and depthwise modes. It compares
 * outputs with PyTorch's F.conv2d over many geometries, checks that batched calls match
 * single-sample calls bit for bit, and compares the grouped modes with equivalent forms. It also
 * covers bias and output extents, checks that bad settings fail with fixed messages before any
 * arena memory is taken, and checks that repeated forward calls make no heap allocations.
 * ConvFixture owns the weight and bias values and lends them to Conv2dParams. The torch test
 * writes every case into one Python snippet, runs it once, and then compares each result.
 */
#include "tensor_engine/layers/conv2d/conv2d.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/allocation_counter.h"
#include "support/torch_reference.h"
#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/test_values.h"

namespace nuv {
namespace {

using ::testing::ElementsAreArray;
using nuv::testing::AllocationScope;
using nuv::testing::Fails;
using nuv::testing::FailsWith;
using nuv::testing::run_torch;
using nuv::testing::TorchArray;
using nuv::testing::uniform_values;

// Formats a SizePair as a Python tuple literal for the F.conv2d keyword arguments, e.g. {1, 2}
// becomes "(1, 2)".
std::string pair(SizePair p) { return "(" + std::to_string(p[0]) + ", " + std::to_string(p[1]) + ")"; }

// A convolution with its parameters held as "file" memory: the weight is PyTorch's
// [out, in/g, kh, kw] buffer read as our [out, in/g·kh·kw] matrix.
struct ConvFixture {
  Conv2dSettings settings;
  // Owns the weight values that params.weight borrows; torch_weight_shape hands PyTorch this same
  // buffer under its own shape.
  std::vector<float> weight;
  std::vector<float> bias;
  // Borrows weight and bias, so those vectors must stay in place for as long as params is used.
  Conv2dParams params;

  // per_output is the length of one weight row: taps for depthwise, since each output channel
  // reads a single input channel; in_channels·taps for plain; in_channels/groups·taps for
  // per-group. For example, per-group with 4 inputs, 2 groups and 3×3 gives 2·9 = 18. The bias
  // uses seed + 1 so its values differ from the weight's.
  ConvFixture(const Conv2dSettings& s, bool with_bias, unsigned seed) : settings(s) {
    const std::size_t taps = s.kernel_size[0] * s.kernel_size[1];
    std::size_t per_output = taps;
    if (s.group_mode == Conv2dGroupMode::Plain) per_output = s.in_channels * taps;
    if (s.group_mode == Conv2dGroupMode::PerGroup) per_output = s.in_channels / s.groups * taps;
    weight = uniform_values(s.out_channels * per_output, seed);
    params.weight = Tensor::borrow(weight.data(), weight.size(), {s.out_channels, per_output});
    if (with_bias) {
      bias = uniform_values(s.out_channels, seed + 1);
      params.bias = Tensor::borrow(bias.data(), bias.size(), {s.out_channels});
    }
  }
  // Builds a new Conv2d from params on each call, so a later change to params.bias shows in the
  // next layer built.
  Conv2d layer() const { return Conv2d(params, settings); }
  // Maps the mode to F.conv2d's groups argument; depthwise becomes groups = in_channels, with
  // out_channels allowed to be a multiple of it.
  std::size_t torch_groups() const {
    switch (settings.group_mode) {
      case Conv2dGroupMode::Plain:
        return 1;
      case Conv2dGroupMode::PerGroup:
        return settings.groups;
      case Conv2dGroupMode::Depthwise:
        return settings.in_channels;
    }
    return 0;
  }
  // Gives [out, in/groups, kh, kw], which holds as many elements as the [out, per_output] matrix.
  // For example, depthwise with 2 inputs, 4 outputs and 5×3 gives [4, 1, 5, 3].
  std::vector<std::int64_t> torch_weight_shape() const {
    const auto out = static_cast<std::int64_t>(settings.out_channels);
    const auto in = static_cast<std::int64_t>(settings.in_channels / torch_groups());
    return {out, in, static_cast<std::int64_t>(settings.kernel_size[0]),
            static_cast<std::int64_t>(settings.kernel_size[1])};
  }
};

Conv2dSettings make(Conv2dGroupMode mode, std::size_t in, std::size_t out, std::size_t groups, SizePair kernel,
                    SizePair stride, SizePair padding, SizePair dilation) {
  Conv2dSettings s;
  s.in_channels = in;
  s.out_channels = out;
  s.groups = groups;
  s.kernel_size = kernel;
  s.stride = stride;
  s.padding = padding;
  s.dilation = dilation;
  s.group_mode = mode;
  return s;
}

class Conv2dTest : public ::testing::Test {
 protected:
  // A fresh set of arenas for each test, so high-water marks and used bytes start at zero.
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 1 << 20, 1 << 20);

  // The input as a network hands it over: a stack tensor (consumed by the layer).
  Tensor stack_input(const std::vector<std::size_t>& extents, const std::vector<float>& values) {
    // Copies the values into the stack arena; forward consumes this tensor, which is why stack use
    // is expected to return to 0 after each call.
    return nuv::testing::stack_copy(arenas->stack(), extents, values);
  }
};

TEST_F(Conv2dTest, MatchesTorchConv2dOverModesKernelsStridesPaddingsAndBatches) {
  NUV_REQUIRE_TORCH();
  using M = Conv2dGroupMode;
  struct Case {
    std::string name;
    Conv2dSettings settings;
    // Besides −1, a batch of 0 means a rank-4 input with an empty batch.
    long batch;  // −1: a rank-3 input
    std::size_t height, width;
    bool bias;
  };
  const std::vector<Case> cases = {
      {"plain 1x1", make(M::Plain, 4, 6, 1, {1, 1}, {1, 1}, {0, 0}, {1, 1}), 1, 3, 5, true},
      {"plain 1x1 stride 2", make(M::Plain, 4, 6, 1, {1, 1}, {2, 2}, {0, 0}, {1, 1}), 3, 5, 7, false},
      {"plain 1x3 stride (1,2) pad (0,1)", make(M::Plain, 3, 5, 1, {1, 3}, {1, 2}, {0, 1}, {1, 1}), -1, 2, 9, true},
      {"plain 3x3 pad 1", make(M::Plain, 3, 4, 1, {3, 3}, {1, 1}, {1, 1}, {1, 1}), 3, 6, 7, true},
      {"plain 2x3 pad (0,1)", make(M::Plain, 8, 8, 1, {2, 3}, {1, 1}, {0, 1}, {1, 1}), 1, 3, 11, true},
      {"plain dilated 5x3", make(M::Plain, 2, 3, 1, {5, 3}, {1, 2}, {2, 1}, {2, 2}), 1, 12, 9, true},
      {"plain 3x3 batch 0", make(M::Plain, 3, 4, 1, {3, 3}, {1, 1}, {1, 1}, {1, 1}), 0, 5, 5, true},
      // Column matrices above the band size: made and multiplied seven and six output
      // rows at a time, the last band shorter.
      {"plain 3x3 pad 1 in bands", make(M::Plain, 8, 4, 1, {3, 3}, {1, 1}, {1, 1}, {1, 1}), 2, 45, 130, true},
      {"plain 3x3 stride 2 in bands", make(M::Plain, 16, 3, 1, {3, 3}, {2, 2}, {1, 1}, {1, 1}), -1, 60, 150, false},
      {"per-group 2 3x3 pad 1", make(M::PerGroup, 4, 6, 2, {3, 3}, {1, 1}, {1, 1}, {1, 1}), 3, 5, 6, true},
      {"per-group 2 1x1", make(M::PerGroup, 4, 6, 2, {1, 1}, {1, 1}, {0, 0}, {1, 1}), 1, 3, 4, false},
      {"per-group 4 1x3 stride (1,2)", make(M::PerGroup, 8, 4, 4, {1, 3}, {1, 2}, {0, 1}, {1, 1}), -1, 2, 9, true},
      {"per-group 2 dilated 5x3", make(M::PerGroup, 4, 2, 2, {5, 3}, {2, 1}, {1, 2}, {2, 1}), 3, 11, 8, true},
      {"per-group batch 0", make(M::PerGroup, 4, 6, 2, {1, 3}, {1, 1}, {0, 1}, {1, 1}), 0, 2, 5, false},
      // One output row: computed directly from the input (no column matrix), with odd
      // channel counts and widths that leave partial vectors and channel blocks.
      {"plain 3x3 over 3 frames pad (0,1)", make(M::Plain, 3, 19, 1, {3, 3}, {1, 1}, {0, 1}, {1, 1}), 1, 3, 33, true},
      {"plain 1x3 one frame stride (1,2)", make(M::Plain, 13, 11, 1, {1, 3}, {1, 2}, {0, 1}, {1, 1}), -1, 1, 17, true},
      {"plain 1x3 one frame 8 bins", make(M::Plain, 9, 17, 1, {1, 3}, {1, 1}, {0, 1}, {1, 1}), 1, 1, 8, true},
      {"plain 2x4 dilated over 3 frames", make(M::Plain, 5, 7, 1, {2, 4}, {1, 1}, {0, 2}, {2, 1}), 1, 3, 9, false},
      {"plain 1x1 one frame", make(M::Plain, 7, 10, 1, {1, 1}, {1, 1}, {0, 0}, {1, 1}), 1, 1, 97, true},
      {"plain 1x1 one frame 8 bins", make(M::Plain, 7, 10, 1, {1, 1}, {1, 1}, {0, 0}, {1, 1}), 1, 1, 8, true},
      {"per-group 3 1x3 one frame stride (1,2)", make(M::PerGroup, 9, 6, 3, {1, 3}, {1, 2}, {0, 1}, {1, 1}), 1, 1, 16,
       true},
      {"depthwise 1x1 stride 2", make(M::Depthwise, 4, 4, 4, {1, 1}, {2, 2}, {0, 0}, {1, 1}), 1, 5, 7, true},
      {"depthwise x2 1x3 pad 1", make(M::Depthwise, 2, 4, 2, {1, 3}, {1, 1}, {1, 1}, {1, 1}), 3, 3, 6, true},
      {"depthwise 1x3 stride (1,2) pad (0,1)", make(M::Depthwise, 3, 3, 3, {1, 3}, {1, 2}, {0, 1}, {1, 1}), -1, 2, 9,
       false},
      {"depthwise x2 3x3 pad 1", make(M::Depthwise, 3, 6, 3, {3, 3}, {1, 1}, {1, 1}, {1, 1}), 1, 6, 7, true},
      {"depthwise 3x3 stride 2 pad 1", make(M::Depthwise, 2, 2, 2, {3, 3}, {2, 2}, {1, 1}, {1, 1}), 3, 7, 8, false},
      {"depthwise 2x3 pad (0,1)", make(M::Depthwise, 8, 8, 8, {2, 3}, {1, 1}, {0, 1}, {1, 1}), 1, 3, 13, true},
      {"depthwise dilated 5x3", make(M::Depthwise, 2, 4, 2, {5, 3}, {1, 2}, {2, 1}, {2, 1}), 3, 12, 9, true},
      {"depthwise batch 0", make(M::Depthwise, 2, 2, 2, {3, 3}, {1, 1}, {1, 1}, {1, 1}), 0, 4, 4, true},
  };

  // Every case is written into one snippet so PyTorch runs once. fixtures and xs keep the values
  // alive until the comparison loop, and the inputs are named x<i>, w<i> and b<i>.
  std::map<std::string, TorchArray> inputs;
  std::string snippet = "import torch.nn.functional as F\n";
  std::vector<std::string> outputs;
  std::vector<ConvFixture> fixtures;
  std::vector<std::vector<float>> xs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    // Seeds differ per case: 10i+1 for weights (and 10i+2 for bias) and 7i+3 for inputs.
    fixtures.emplace_back(c.settings, c.bias, static_cast<unsigned>(10 * i + 1));
    // A rank-3 case is sent to PyTorch with a batch of 1; that leading 1 is dropped again from the
    // wanted shape.
    const std::size_t batch = c.batch < 0 ? 1 : static_cast<std::size_t>(c.batch);
    xs.push_back(uniform_values(batch * c.settings.in_channels * c.height * c.width, static_cast<unsigned>(7 * i + 3)));
    const std::string n = std::to_string(i);
    inputs["x" + n] = {{static_cast<std::int64_t>(batch), static_cast<std::int64_t>(c.settings.in_channels),
                        static_cast<std::int64_t>(c.height), static_cast<std::int64_t>(c.width)},
                       xs.back()};
    inputs["w" + n] = {fixtures.back().torch_weight_shape(), fixtures.back().weight};
    std::string bias = "None";
    if (c.bias) {
      inputs["b" + n] = {{static_cast<std::int64_t>(c.settings.out_channels)}, fixtures.back().bias};
      bias = "b" + n;
    }
    // For case 3 this appends "y3 = F.conv2d(x3, w3, b3, stride=(1, 1), padding=(1, 1),
    // dilation=(1, 1), groups=1)".
    snippet += "y" + n + " = F.conv2d(x" + n + ", w" + n + ", " + bias + ", stride=" + pair(c.settings.stride) +
               ", padding=" + pair(c.settings.padding) + ", dilation=" + pair(c.settings.dilation) +
               ", groups=" + std::to_string(fixtures.back().torch_groups()) + ")\n";
    outputs.push_back("y" + n);
  }
  const auto reference = run_torch(inputs, snippet, outputs);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const TorchArray& want = reference.at("y" + std::to_string(i));
    std::vector<std::size_t> extents = {c.settings.in_channels, c.height, c.width};
    // Rank-4 cases put the batch first, including a batch of 0.
    if (c.batch >= 0) extents.insert(extents.begin(), static_cast<std::size_t>(c.batch));
    Tensor y = fixtures[i].layer().forward(*arenas, stack_input(extents, xs[i]));

    std::vector<std::size_t> want_shape(want.shape.begin() + (c.batch < 0 ? 1 : 0), want.shape.end());
    EXPECT_THAT(y.shape(), ElementsAreArray(want_shape));
    // The result lives in the heap arena and is contiguous, while all of the layer's scratch lives
    // on the stack.
    EXPECT_EQ(y.storage_kind(), TensorStorageKind::Heap);
    EXPECT_TRUE(y.is_contiguous());
    EXPECT_EQ(arenas->stack().used(), 0u) << "scratch and the input are given back";
    ASSERT_EQ(y.element_count(), want.values.size());
    // The tolerance grows with the number of summed terms, kh·kw·in_channels products plus the
    // bias. For a plain 3×3 layer on 3 channels that is 28 terms, giving 1e-6·28·4 = 1.12e-4. It
    // counts all input channels even in the grouped modes, so it is looser there.
    const std::size_t terms = c.settings.kernel_size[0] * c.settings.kernel_size[1] * c.settings.in_channels + 1;
    for (std::size_t k = 0; k < want.values.size(); ++k) {
      ASSERT_TRUE(std::isfinite(y.data()[k])) << "element " << k;
      ASSERT_NEAR(y.data()[k], want.values[k], 1e-6 * static_cast<double>(terms) * 4) << "element " << k;
    }
    // Releasing the only heap result must bring heap use back to 0, showing that nothing else
    // stayed on the heap.
    y.release();
    EXPECT_EQ(arenas->heap().used(), 0u);
  }
}

// Batches reuse the one-sample core: each sample of a batch, and the only sample of a
// rank-4 input, equals the rank-3 call on that sample bit for bit.
TEST_F(Conv2dTest, BatchedSamplesEqualSingleSampleCalls) {
  // Per-group and depthwise both use 4 groups. Depthwise with 4 inputs and 8 outputs has a channel
  // multiplier of 2.
  for (const Conv2dGroupMode mode : {Conv2dGroupMode::Plain, Conv2dGroupMode::PerGroup, Conv2dGroupMode::Depthwise}) {
    SCOPED_TRACE(static_cast<int>(mode));
    const ConvFixture f(make(mode, 4, 8, mode == Conv2dGroupMode::Plain ? 1 : 4, {2, 3}, {1, 2}, {1, 1}, {1, 1}), true,
                        3);
    const std::vector<float> x = uniform_values(3 * 4 * 5 * 9, 8);
    // Borrowed rather than stack-copied; const_cast only because borrow takes a mutable pointer.
    Tensor batched = f.layer().forward(*arenas, Tensor::borrow(const_cast<float*>(x.data()), x.size(), {3, 4, 5, 9}));
    // H: (5 + 2 − 1 − 1)/1 + 1 = 6. W: (9 + 2 − 2 − 1)/2 + 1 = 5.
    ASSERT_THAT(batched.shape(), ElementsAreArray({3u, 8u, 6u, 5u}));
    const std::size_t sample = 4 * 5 * 9;
    const std::size_t out = 8 * 6 * 5;
    for (std::size_t n = 0; n < 3; ++n) {
      std::vector<float> one(x.begin() + static_cast<std::ptrdiff_t>(n * sample),
                             x.begin() + static_cast<std::ptrdiff_t>((n + 1) * sample));
      Tensor single = f.layer().forward(*arenas, Tensor::borrow(one.data(), one.size(), {4, 5, 9}));
      Tensor single4 = f.layer().forward(*arenas, Tensor::borrow(one.data(), one.size(), {1, 4, 5, 9}));
      EXPECT_THAT(single4.shape(), ElementsAreArray({1u, 8u, 6u, 5u}));
      // memcmp demands equal bits; sample n starts n·out elements into the batched result.
      EXPECT_EQ(0, std::memcmp(single.data(), batched.data() + n * out, out * sizeof(float))) << "sample " << n;
      EXPECT_EQ(0, std::memcmp(single.data(), single4.data(), out * sizeof(float))) << "sample " << n;
    }
  }
}

// PerGroup equals Plain with the block-diagonal weight (up to the rounding of the product).
TEST_F(Conv2dTest, PerGroupEqualsPlainWithBlockDiagonalWeight) {
  // Grouped weight rows hold 2 channels · 3 taps. Outputs 0–2 form group 0 and read inputs 0–1;
  // outputs 3–5 read inputs 2–3.
  const ConvFixture grouped(make(Conv2dGroupMode::PerGroup, 4, 6, 2, {1, 3}, {1, 1}, {0, 1}, {1, 1}), false, 5);
  std::vector<float> full(6 * 4 * 3, 0.0f);
  for (std::size_t oc = 0; oc < 6; ++oc) {
    const std::size_t group = oc / 3;
    for (std::size_t c = 0; c < 2; ++c) {
      // Copies each tap into its input channel's slot of the 12-wide row, leaving the other
      // group's slots at 0. For example, oc 4, c 1, t 2 copies grouped[4·6 + 1·3 + 2] =
      // grouped[29] to full[4·12 + 3·3 + 2] = full[59].
      for (std::size_t t = 0; t < 3; ++t) full[oc * 12 + (group * 2 + c) * 3 + t] = grouped.weight[oc * 6 + c * 3 + t];
    }
  }
  Conv2dParams plain_params;
  plain_params.weight = Tensor::borrow(full.data(), full.size(), {6, 12});
  const Conv2d plain(plain_params, make(Conv2dGroupMode::Plain, 4, 6, 1, {1, 3}, {1, 1}, {0, 1}, {1, 1}));
  std::vector<float> x = uniform_values(4 * 2 * 7, 9);
  Tensor a = grouped.layer().forward(*arenas, Tensor::borrow(x.data(), x.size(), {4, 2, 7}));
  Tensor b = plain.forward(*arenas, Tensor::borrow(x.data(), x.size(), {4, 2, 7}));
  // Compared within a tolerance rather than bit for bit, because the plain product also sums the
  // zero blocks and the rounding may differ.
  for (std::size_t k = 0; k < a.element_count(); ++k) EXPECT_NEAR(a.data()[k], b.data()[k], 1e-6f) << k;
}

TEST_F(Conv2dTest, DepthwiseOutputsDependOnlyOnTheirInputChannel) {
  // With 2 inputs and 4 outputs the multiplier is 2: outputs 0 and 1 read input channel 0, and
  // outputs 2 and 3 read channel 1.
  const ConvFixture f(make(Conv2dGroupMode::Depthwise, 2, 4, 2, {3, 3}, {1, 1}, {1, 1}, {1, 1}), false, 11);
  std::vector<float> x(2 * 4 * 4, 0.0f);
  std::fill(x.begin(), x.begin() + 16, 1.0f);  // channel 0 only
  Tensor y = f.layer().forward(*arenas, Tensor::borrow(x.data(), x.size(), {2, 4, 4}));
  // A 3×3 kernel with padding 1 keeps 4×4, so each output channel holds 16 values and output
  // channel c starts at 16c.
  for (std::size_t k = 0; k < 16; ++k) {
    EXPECT_NE(y.data()[k], 0.0f);       // channel 0 (oc 0)
    EXPECT_EQ(y.data()[32 + k], 0.0f);  // channel 2 reads input channel 1
    EXPECT_EQ(y.data()[48 + k], 0.0f);  // channel 3 reads input channel 1
  }
}

TEST_F(Conv2dTest, ShortBiasBiasesTheFirstRowsOnly) {
  // Built without a bias so that bare gives the unbiased product.
  ConvFixture f(make(Conv2dGroupMode::Plain, 2, 4, 1, {1, 1}, {1, 1}, {0, 0}, {1, 1}), false, 13);
  std::vector<float> bias = {10.0f, 20.0f};
  std::vector<float> x = uniform_values(2 * 6, 14);
  Tensor bare = f.layer().forward(*arenas, Tensor::borrow(x.data(), x.size(), {2, 2, 3}));
  // The 2-element bias is shorter than the 4 output channels. The next layer() picks it up, and
  // only rows 0 and 1 are expected to move.
  f.params.bias = Tensor::borrow(bias.data(), bias.size(), {2});
  Tensor biased = f.layer().forward(*arenas, Tensor::borrow(x.data(), x.size(), {2, 2, 3}));
  for (std::size_t oc = 0; oc < 4; ++oc) {
    for (std::size_t k = 0; k < 6; ++k) {
      const float want = oc < 2 ? bare.data()[oc * 6 + k] + bias[oc] : bare.data()[oc * 6 + k];
      // Exact equality: the biased result must be the bare result plus the bias, with no other
      // change in rounding.
      EXPECT_EQ(biased.data()[oc * 6 + k], want) << oc << ", " << k;
    }
  }
}

TEST_F(Conv2dTest, KnownExtents) {
  std::vector<float> x(1 * 5 * 9, 1.0f);
  // 3×3, padding 1: the extents are kept.
  const ConvFixture same(make(Conv2dGroupMode::Plain, 1, 1, 1, {3, 3}, {1, 1}, {1, 1}, {1, 1}), false, 1);
  // The extent is (n + 2p − d(k − 1) − 1)/s + 1, so (5 + 2 − 2 − 1)/1 + 1 = 5 and likewise 9 for
  // W.
  EXPECT_EQ(same.layer().output_extents(5, 9), (SizePair{5, 9}));
  // 1×3, stride (1, 2), padding (0, 1) on W = 9: ow = 5.
  const ConvFixture strided(make(Conv2dGroupMode::Plain, 1, 1, 1, {1, 3}, {1, 2}, {0, 1}, {1, 1}), false, 1);
  // W: (9 + 2 − 2 − 1)/2 + 1 = 5. H stays 5 with a 1-tall kernel and no padding.
  EXPECT_EQ(strided.layer().output_extents(5, 9), (SizePair{5, 5}));
  // Depthwise 1×3 with padding (1, 1): two extra rows that are exactly the bias.
  ConvFixture rows(make(Conv2dGroupMode::Depthwise, 1, 1, 1, {1, 3}, {1, 1}, {1, 1}, {1, 1}), true, 2);
  Tensor y = rows.layer().forward(*arenas, Tensor::borrow(x.data(), x.size(), {1, 5, 9}));
  ASSERT_THAT(y.shape(), ElementsAreArray({1u, 7u, 9u}));
  for (std::size_t k = 0; k < 9; ++k) {
    EXPECT_EQ(y.data()[k], rows.bias[0]);
    EXPECT_EQ(y.data()[6 * 9 + k], rows.bias[0]);
  }
}

// Every failure must come before any arena allocation; expect_untouched checks both high-water
// marks at the end.
TEST_F(Conv2dTest, FixedMessagesAndFailuresBeforeAnyAllocation) {
  const auto expect_untouched = [&] {
    EXPECT_EQ(arenas->stack().high_water_mark(), 0u);
    EXPECT_EQ(arenas->heap().high_water_mark(), 0u);
  };
  std::vector<float> x(64, 1.0f);
  const auto input = [&](std::initializer_list<std::size_t> extents) {
    return Tensor::borrow(x.data(), x.size(), extents);
  };
  const ConvFixture plain(make(Conv2dGroupMode::Plain, 2, 2, 1, {1, 3}, {1, 1}, {0, 1}, {1, 1}), true, 1);
  // A rank-2 input is rejected.
  EXPECT_THAT(
      [&] {
        (void)plain.layer().forward(*arenas, input({2, 8}));
      },
      FailsWith("Conv2D only works for 3D and 4D inputs"));
  // A zero stride in either axis ends in the divide-by-zero failure.
  for (const SizePair stride : {SizePair{0, 1}, SizePair{1, 0}}) {
    const ConvFixture zero(make(Conv2dGroupMode::Plain, 2, 2, 1, {1, 3}, stride, {0, 1}, {1, 1}), true, 1);
    EXPECT_THAT(
        [&] {
          (void)zero.layer().forward(*arenas, input({1, 2, 2, 8}));
        },
        FailsWith("attempt to divide by zero"));
  }
  // A dilated kernel larger than the padded input: no negative or wrapped extent.
  const ConvFixture wide(make(Conv2dGroupMode::Plain, 2, 2, 1, {5, 3}, {1, 1}, {0, 0}, {3, 1}), false, 1);
  EXPECT_THAT(
      [&] {
        (void)wide.layer().forward(*arenas, input({2, 4, 8}));
      },
      FailsWith("Conv2D kernel spanning 13 positions is larger than the padded input of 4"));
  // Groups of 0 fails with the divide-by-zero message.
  const ConvFixture groups(make(Conv2dGroupMode::PerGroup, 2, 2, 1, {1, 1}, {1, 1}, {0, 0}, {1, 1}), false, 1);
  Conv2dSettings no_groups = groups.settings;
  no_groups.groups = 0;
  EXPECT_THAT(
      [&] {
        (void)Conv2d(groups.params, no_groups).forward(*arenas, input({2, 4, 8}));
      },
      FailsWith("attempt to divide by zero"));
  // Depthwise with 0 input channels and 0 groups fails the same way.
  const ConvFixture depthwise(make(Conv2dGroupMode::Depthwise, 0, 2, 0, {1, 1}, {1, 1}, {0, 0}, {1, 1}), false, 1);
  EXPECT_THAT(
      [&] {
        (void)depthwise.layer().forward(*arenas, input({0, 4, 8}));
      },
      FailsWith("attempt to divide by zero"));
  // Requirements: channel count, weight shape, mode's divisibility, contiguity.
  EXPECT_THAT(
      [&] {
        (void)plain.layer().forward(*arenas, input({3, 2, 8}));
      },
      FailsWith("Conv2D expects 2 input channels, got 3"));
  // Kernel 1×5 needs a [2, 2·5 = 10] weight, but params still holds the [2, 6] matrix built for
  // 1×3.
  Conv2dSettings wrong = plain.settings;
  wrong.kernel_size = {1, 5};
  EXPECT_THAT(
      [&] {
        (void)Conv2d(plain.params, wrong).forward(*arenas, input({2, 2, 8}));
      },
      FailsWith("Conv2D weight must be a contiguous [2, 10] matrix"));
  // Groups of 3 divides neither 2 input nor 2 output channels.
  Conv2dSettings indivisible = groups.settings;
  indivisible.groups = 3;
  EXPECT_THAT(
      [&] {
        (void)Conv2d(groups.params, indivisible).forward(*arenas, input({2, 4, 8}));
      },
      FailsWith("Conv2D groups must divide in_channels and out_channels"));
  // Step 2 along the last axis makes the tensor non-contiguous.
  Tensor strided = Tensor::borrow_strided(x.data(), x.size(), 3, Dims4{1, 2, 2, 8}, Strides4{0, 16, 8, 2});
  EXPECT_THAT([&] { (void)plain.layer().forward(*arenas, std::move(strided)); },
              FailsWith("Conv2D input must be contiguous"));
  expect_untouched();
}

// The first step may allocate, e.g. while the arenas grow; AllocationScope then counts allocations
// over two more steps, and there must be none.
TEST_F(Conv2dTest, NoHeapAllocationAfterTheFirstStep) {
  using M = Conv2dGroupMode;
  const std::vector<Conv2dSettings> layers = {
      make(M::Plain, 64, 64, 1, {2, 3}, {1, 1}, {0, 1}, {1, 1}),
      make(M::Plain, 8, 8, 1, {1, 1}, {1, 1}, {0, 0}, {1, 1}),
      make(M::PerGroup, 8, 8, 2, {1, 3}, {1, 2}, {0, 1}, {1, 1}),
      make(M::Depthwise, 8, 8, 8, {1, 3}, {1, 1}, {0, 1}, {1, 1}),
      make(M::Depthwise, 8, 8, 8, {2, 3}, {1, 2}, {0, 1}, {1, 1}),
  };
  for (const Conv2dSettings& s : layers) {
    const ConvFixture f(s, true, 21);
    std::vector<float> x = uniform_values(2 * s.in_channels * 2 * 32, 4);
    const auto step = [&] {
      // Each step uses a [2, in_channels, 2, 32] input and releases the result, so every step
      // starts from the same arena state.
      Tensor y = f.layer().forward(*arenas, Tensor::borrow(x.data(), x.size(), {2, s.in_channels, 2, 32}));
      y.release();
    };
    step();
    const AllocationScope scope;
    step();
    step();
    EXPECT_EQ(scope.allocations(), 0u);
  }
}

}  // namespace
}  // namespace nuv
