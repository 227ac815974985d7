/*
 * Checks Conv2dNormAct, a block that pads its input, convolves it, may add a 1×1 pointwise
 * convolution, then applies batch norm and an activation. The Block helper holds seeded parameter
 * records for one config and builds the layer from them. The fixture gives every test a stack and
 * a heap arena. The tests check a table of derived padding, groups and output shapes, compare
 * forward results with a PyTorch composition, and pin ReLU's NaN handling and the fatal messages.
 * They also confirm that a step leaves both arenas empty and allocates nothing on the heap after
 * the first step.
 */
#include "networks/custom_layers/common/conv2d_norm_act.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "networks/custom_layers/common/block_fixture.h"
#include "support/allocation_counter.h"
#include "support/torch_reference.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using ::testing::ElementsAreArray;
using nuv::testing::AllocationScope;
using nuv::testing::FailsWith;
using nuv::testing::HeldConv;
using nuv::testing::HeldNorm;
using nuv::testing::run_torch;
using nuv::testing::TorchArray;
using nuv::testing::uniform_values;

// A block's config with every parameter record it could ask for.
struct Block {
  // Kept so each test can read or change the config the layer is built from.
  Conv2dNormActConfig config;
  // Main convolution record: out_channels rows by (in / groups)·kt·kf columns, with a bias.
  HeldConv conv;
  // Pointwise record, out_channels by out_channels with a bias; it is put in params only on
  // request.
  HeldConv separable;
  // Per-output-channel norm record; like the pointwise one, it is put in params only on request.
  HeldNorm norm;
  // Records that borrow the held buffers, so changing a held weight in place changes what build()
  // sees.
  Conv2dNormActParams params;

  // The convolution weight's columns follow the grouping rule: (in / g)·kt·kf.
  static std::size_t groups_of(const Conv2dNormActConfig& c) {
    // Example: 4 in and 6 out give gcd 2, so a separable 2×3 kernel has 4/2·2·3 = 12 weight
    // columns; 1 in and 16 out give gcd 1, so the block stays ungrouped.
    const std::size_t g = std::gcd(c.in_channels, c.out_channels);
    // A non-separable config, or one whose channel counts share no factor, gets a single group.
    return c.separable && g > 1 ? g : 1;
  }
  // The offsets 10 and 20 give the three records different values from one seed; the two flags
  // leave a record out so tests can trigger the missing-weights failures.
  Block(const Conv2dNormActConfig& c, bool separable_record, bool norm_record, unsigned seed)
      : config(c),
        conv(c.out_channels, c.in_channels / groups_of(c) * c.kernel_size[0] * c.kernel_size[1], true, seed),
        separable(c.out_channels, c.out_channels, true, seed + 10),
        norm(c.out_channels, seed + 20) {
    params.conv = conv.params();
    if (separable_record) params.separable = separable.params();
    if (norm_record) params.norm = norm.params();
  }
  // Builds a fresh layer from the stored config and params on each call.
  Conv2dNormAct build() const { return Conv2dNormAct(config, params); }
};

// Sets only the kernel and the channel counts; every other field keeps its default until a test
// changes it.
Conv2dNormActConfig config(SizePair kernel, std::size_t in, std::size_t out) {
  Conv2dNormActConfig c;
  c.kernel_size = kernel;
  c.in_channels = in;
  c.out_channels = out;
  return c;
}

// Every test gets fresh arenas, so used() and high_water_mark() reflect only that test.
class Conv2dNormActTest : public ::testing::Test {
 protected:
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 1 << 20, 1 << 20);

  // Copies the values onto the arena stack; forward consumes this input, which is why tests expect
  // the stack back at zero after a step.
  Tensor stack_input(const std::vector<std::size_t>& extents, const std::vector<float>& values) {
    return nuv::testing::stack_copy(arenas->stack(), extents, values);
  }
};

// From configuration to (explicit padding, convolution padding, groups, mode, pointwise
// layer, output extents) for an input of T = 4 frames and F = 32 bins.
TEST_F(Conv2dNormActTest, ConfigurationTable) {
  using M = Conv2dGroupMode;
  // One expected outcome; groups is compared only when the mode is not Plain.
  struct Row {
    std::string name;
    Conv2dNormActConfig config;
    std::optional<Padding> padding;
    SizePair conv_padding;
    std::size_t groups;
    Conv2dGroupMode mode;
    bool pointwise;
    SizePair output;  // [T', F']
  };
  // Takes the config by value, applies the change and returns the copy, so every row starts clean
  // from config().
  const auto with = [](Conv2dNormActConfig c, auto&& change) {
    change(c);
    return c;
  };
  // Frequency padding needs p = (kf − 1)·dilation in total. An even p becomes symmetric
  // convolution padding p/2, with no explicit padding: kf 3 gives p 2 and padding 1. An odd p
  // becomes explicit left p/2, right p − p/2: kf 2 gives 0 and 1, kf 4 gives 1 and 2. Time padding
  // puts kt − 1 − lookahead on top and lookahead below. Separable rows group by gcd(in, out); the
  // rows show Depthwise where the groups equal the input channels and PerGroup otherwise. A
  // pointwise layer appears only when there is more than one group and the kernel is not 1×1.
  const std::vector<Row> rows = {
      {"kf 3 same",
       with(config({1, 3}, 2, 4), [](auto& c) { c.pad_frequency = true; }),
       std::nullopt,
       {0, 1},
       1,
       M::Plain,
       false,
       {4, 32}},
      {"kf 2 odd total",
       with(config({1, 2}, 2, 4), [](auto& c) { c.pad_frequency = true; }),
       Padding{0, 1, 0, 0},
       {0, 0},
       1,
       M::Plain,
       false,
       {4, 32}},
      {"kf 4 odd total",
       with(config({1, 4}, 2, 4), [](auto& c) { c.pad_frequency = true; }),
       Padding{1, 2, 0, 0},
       {0, 0},
       1,
       M::Plain,
       false,
       {4, 32}},
      {"kf 3 dilation 2",
       with(config({1, 3}, 2, 4),
            [](auto& c) {
              // p = (3 − 1)·2 = 4 is even, so the convolution pads 2 on each side and no explicit
              // padding is made.
              c.pad_frequency = true;
              c.dilation = 2;
            }),
       std::nullopt,
       {0, 2},
       1,
       M::Plain,
       false,
       {4, 32}},
      {"kt 3 causal",
       with(config({3, 1}, 2, 4), [](auto& c) { c.pad_time = true; }),
       Padding{0, 0, 2, 0},
       {0, 0},
       1,
       M::Plain,
       false,
       {4, 32}},
      {"kt 3 lookahead 1",
       with(config({3, 1}, 2, 4),
            [](auto& c) {
              // With kt 3 and lookahead 1, top = 3 − 1 − 1 = 1 and bottom = 1.
              c.pad_time = true;
              c.lookahead = 1;
            }),
       Padding{0, 0, 1, 1},
       {0, 0},
       1,
       M::Plain,
       false,
       {4, 32}},
      {"2x3 both, fstride 2",
       with(config({2, 3}, 4, 4),
            [](auto& c) {
              // Frequency output is (32 + 2·1 − 3) / 2 + 1 = 16; time gets one causal row on top,
              // so T stays 4.
              c.pad_time = c.pad_frequency = true;
              c.fstride = 2;
            }),
       Padding{0, 0, 1, 0},
       {0, 1},
       1,
       M::Plain,
       false,
       {4, 16}},
      {"separable 16 to 16, 1x3",
       with(config({1, 3}, 16, 16), [](auto& c) { c.separable = c.pad_frequency = true; }),
       std::nullopt,
       {0, 1},
       16,
       M::Depthwise,
       true,
       {4, 32}},
      {"separable 1 to 16",
       with(config({1, 3}, 1, 16), [](auto& c) { c.separable = c.pad_frequency = true; }),
       std::nullopt,
       {0, 1},
       1,
       M::Plain,
       false,
       {4, 32}},
      {"separable 1x1 16 to 32",
       with(config({1, 1}, 16, 32), [](auto& c) { c.separable = true; }),
       std::nullopt,
       {0, 0},
       16,
       M::Depthwise,
       false,
       {4, 32}},
      {"separable 4 to 6, 2x3",
       with(config({2, 3}, 4, 6), [](auto& c) { c.separable = c.pad_time = c.pad_frequency = true; }),
       Padding{0, 0, 1, 0},
       {0, 1},
       2,
       M::PerGroup,
       true,
       {4, 32}},
      {"no padding", config({1, 3}, 2, 4), std::nullopt, {0, 0}, 1, M::Plain, false, {4, 30}},
      {"no padding, fstride 2, kf 4",
       with(config({2, 4}, 2, 2), [](auto& c) { c.fstride = 2; }),
       std::nullopt,
       {0, 0},
       1,
       M::Plain,
       false,
       {3, 15}},
  };
  // Each row is built with a pointwise record but no norm record.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const Block b(row.config, true, false, 3);
    const Conv2dNormAct block = b.build();
    ASSERT_EQ(block.padding().has_value(), row.padding.has_value());
    if (row.padding) {
      EXPECT_EQ(block.padding()->left, row.padding->left);
      EXPECT_EQ(block.padding()->right, row.padding->right);
      EXPECT_EQ(block.padding()->top, row.padding->top);
      EXPECT_EQ(block.padding()->bottom, row.padding->bottom);
    }
    const Conv2dSettings& s = block.conv().settings();
    EXPECT_EQ(s.padding, row.conv_padding);
    EXPECT_EQ(s.stride, (SizePair{1, row.config.fstride}));
    EXPECT_EQ(s.dilation, (SizePair{1, row.config.dilation}));
    EXPECT_EQ(s.group_mode, row.mode);
    // Plain rows leave groups unchecked.
    if (row.mode != M::Plain) {
      EXPECT_EQ(s.groups, row.groups);
    }
    ASSERT_EQ(block.pointwise().has_value(), row.pointwise);
    if (row.pointwise) {
      const Conv2dSettings& p = block.pointwise()->settings();
      EXPECT_EQ(p.kernel_size, (SizePair{1, 1}));
      EXPECT_EQ(p.in_channels, row.config.out_channels);
      EXPECT_EQ(p.out_channels, row.config.out_channels);
      EXPECT_EQ(p.group_mode, M::Plain);
    }
    // Input is 1 × in × 4 × 32. The last row gives T' = 4 − 2 + 1 = 3 and F' = (32 − 4) / 2 + 1 =
    // 15; the unpadded kf 3 row gives F' = 30.
    std::vector<float> x = uniform_values(row.config.in_channels * 4 * 32, -1.0f, 1.0f, 5);
    Tensor y = block.forward(*arenas, stack_input({1, row.config.in_channels, 4, 32}, x));
    EXPECT_THAT(y.shape(),
                ElementsAreArray(std::vector<std::size_t>{1, row.config.out_channels, row.output[0], row.output[1]}));
    // The stack is empty while y is still alive, so the output lives on the heap and the input and
    // all scratch have been given back.
    EXPECT_EQ(arenas->stack().used(), 0u);
    y.release();
    EXPECT_EQ(arenas->heap().used(), 0u);
  }
}

// Writes a C++ bool as a Python literal for the generated snippet.
std::string python_bool(bool b) { return b ? "True" : "False"; }

TEST_F(Conv2dNormActTest, ForwardMatchesATorchComposition) {
  NUV_REQUIRE_TORCH();
  struct Case {
    std::string name;
    Conv2dNormActConfig config;
    std::size_t batch, frames, bins;
  };
  // Parameter order: pad_frequency, pad_time, separable, norm, fstride, dilation, lookahead.
  const auto make = [](SizePair kernel, std::size_t in, std::size_t out, std::optional<Activation> act, bool pf,
                       bool pt, bool sep, bool norm, std::size_t fstride, std::size_t dilation, std::size_t la) {
    Conv2dNormActConfig c = config(kernel, in, out);
    c.activation = act;
    c.pad_frequency = pf;
    c.pad_time = pt;
    c.separable = sep;
    c.norm = norm;
    c.fstride = fstride;
    c.dilation = dilation;
    c.lookahead = la;
    return c;
  };
  using A = Activation;
  // The cases cover stride, grouping, odd frequency totals, dilation, lookahead, a 1×1 separable
  // skip and single-frame (streaming) inputs.
  const std::vector<Case> cases = {
      {"encoder-like 2x3, ReLU", make({2, 3}, 8, 8, A::ReLU, true, true, false, true, 1, 1, 0), 1, 3, 32},
      {"fstride 2, GELU", make({2, 3}, 4, 6, A::GELU, true, true, false, true, 2, 1, 0), 2, 2, 17},
      {"separable depthwise, Sigmoid", make({2, 3}, 8, 8, A::Sigmoid, true, true, true, true, 1, 1, 0), 1, 2, 32},
      {"separable per-group, SiLU", make({1, 3}, 4, 6, A::SiLU, true, false, true, true, 1, 1, 0), 2, 2, 9},
      {"odd frequency total, Tanh", make({3, 2}, 3, 5, A::Tanh, true, true, false, false, 1, 1, 1), 1, 4, 10},
      {"dilation 2, Linear", make({1, 3}, 2, 2, A::Linear, true, false, false, true, 1, 2, 0), 1, 1, 12},
      {"1x1 separable skip, none", make({1, 1}, 4, 4, std::nullopt, false, true, true, true, 1, 1, 0), 1, 2, 7},
      {"mask-like, Sigmoid", make({2, 3}, 8, 1, A::Sigmoid, true, true, true, false, 1, 1, 0), 1, 2, 32},
      // One output frame: the direct kernel, with the normalisation and ReLU in its store.
      {"streaming frame, ReLU", make({2, 3}, 8, 8, A::ReLU, true, true, false, true, 1, 1, 0), 1, 1, 32},
      {"streaming frames of two samples, ReLU", make({2, 3}, 3, 5, A::ReLU, true, true, false, true, 2, 1, 0), 2, 1,
       17},
      {"streaming depthwise then 1x1, ReLU", make({1, 3}, 16, 16, A::ReLU, true, false, true, true, 2, 1, 0), 1, 1, 19},
      {"1x1 over 8 positions, ReLU", make({1, 1}, 5, 7, A::ReLU, false, false, false, true, 1, 1, 0), 1, 1, 8},
  };
  // Maps each activation to the key of the snippet's dictionary; no activation and Linear both map
  // to the identity.
  const std::map<std::optional<A>, std::string> activation_names = {
      {A::ReLU, "relu"}, {A::GELU, "gelu"},     {A::Sigmoid, "sigmoid"}, {A::SiLU, "silu"},
      {A::Tanh, "tanh"}, {A::Linear, "linear"}, {std::nullopt, "none"}};

  // The composition, from the block's definition: explicit padding, convolution with
  // its own symmetric frequency padding, 1×1 convolution, batch norm, activation.
  std::string snippet = R"(
import math
import torch.nn.functional as F
def block(x, kt, kf, cin, cout, la, fs, dil, act, padf, padt, sep, w, b, sw, sb, g, be, m, v):
    p = (kf - 1) * dil
    left = right = cpad = 0
    if padf:
        if p % 2 == 0:
            cpad = p // 2
        else:
            left, right = p // 2, p - p // 2
    top, bottom = (kt - 1 - la, la) if padt else (0, 0)
    groups = math.gcd(cin, cout) if sep else 1
    y = F.pad(x, (left, right, top, bottom))
    y = F.conv2d(y, w.reshape(cout, cin // groups, kt, kf), b, stride=(1, fs), padding=(0, cpad),
                 dilation=(1, dil), groups=groups)
    if groups > 1 and (kt, kf) != (1, 1):
        y = F.conv2d(y, sw.reshape(cout, cout, 1, 1), sb)
    if g is not None:
        y = F.batch_norm(y, m, v, g, be, training=False, eps=1e-5)
    return {'relu': F.relu, 'gelu': F.gelu, 'sigmoid': torch.sigmoid, 'silu': F.silu, 'tanh': torch.tanh,
            'linear': lambda t: t, 'none': lambda t: t}[act](y)
)";
  // Every case's tensors carry the case index as a suffix, so all cases run in one torch call.
  std::map<std::string, TorchArray> inputs;
  std::vector<std::string> outputs;
  std::vector<Block> blocks;
  // Reserved up front so adding cases does not reallocate the vector while earlier Blocks are
  // held.
  blocks.reserve(cases.size());
  std::vector<std::vector<float>> xs;
  const auto i64 = [](std::size_t v) { return static_cast<std::int64_t>(v); };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const Conv2dNormActConfig& k = c.config;
    // Both optional records are always present and each case gets its own seed; when norm is off,
    // the snippet receives None for gamma and skips batch_norm.
    blocks.emplace_back(k, true, true, static_cast<unsigned>(100 + 7 * i));
    Block& b = blocks.back();
    // Values in [−2, 2), seeded by the case index.
    xs.push_back(uniform_values(c.batch * k.in_channels * c.frames * c.bins, -2.0f, 2.0f, static_cast<unsigned>(i)));
    const std::string n = std::to_string(i);
    inputs["x" + n] = {{i64(c.batch), i64(k.in_channels), i64(c.frames), i64(c.bins)}, xs.back()};
    // Weights go over flat; the snippet reshapes them to (cout, cin / groups, kt, kf) or (cout,
    // cout, 1, 1).
    inputs["w" + n] = {{i64(b.conv.weight.size())}, b.conv.weight};
    inputs["b" + n] = {{i64(b.conv.bias.size())}, b.conv.bias};
    inputs["sw" + n] = {{i64(b.separable.weight.size())}, b.separable.weight};
    inputs["sb" + n] = {{i64(b.separable.bias.size())}, b.separable.bias};
    inputs["g" + n] = {{i64(k.out_channels)}, b.norm.gamma};
    inputs["be" + n] = {{i64(k.out_channels)}, b.norm.beta};
    inputs["m" + n] = {{i64(k.out_channels)}, b.norm.mean};
    inputs["v" + n] = {{i64(k.out_channels)}, b.norm.var};
    // Appends one call to block() that passes the config fields in the order of its signature.
    snippet += "y" + n + " = block(x" + n + ", " + std::to_string(k.kernel_size[0]) + ", " +
               std::to_string(k.kernel_size[1]) + ", " + std::to_string(k.in_channels) + ", " +
               std::to_string(k.out_channels) + ", " + std::to_string(k.lookahead) + ", " + std::to_string(k.fstride) +
               ", " + std::to_string(k.dilation) + ", '" + activation_names.at(k.activation) + "', " +
               python_bool(k.pad_frequency) + ", " + python_bool(k.pad_time) + ", " + python_bool(k.separable) + ", w" +
               n + ", b" + n + ", sw" + n + ", sb" + n + ", " + (k.norm ? "g" + n : "None") + ", be" + n + ", m" + n +
               ", v" + n + ")\n";
    outputs.push_back("y" + n);
  }
  // The reference is computed for all cases first and compared case by case below.
  const auto reference = run_torch(inputs, snippet, outputs);

  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    const TorchArray& want = reference.at("y" + std::to_string(i));
    // The block is built only now, from the same held records that were sent to torch.
    const Conv2dNormAct block = blocks[i].build();
    Tensor y = block.forward(*arenas, stack_input({c.batch, c.config.in_channels, c.frames, c.bins}, xs[i]));
    std::vector<std::size_t> want_shape(want.shape.begin(), want.shape.end());
    EXPECT_THAT(y.shape(), ElementsAreArray(want_shape));
    ASSERT_EQ(y.element_count(), want.values.size());
    // Non-finite values fail at once, before the tolerance check could hide them.
    for (std::size_t k = 0; k < want.values.size(); ++k) {
      ASSERT_TRUE(std::isfinite(y.data()[k])) << k;
      // Outputs after a zero-variance channel are scaled by ~316: tolerance relative.
      ASSERT_NEAR(y.data()[k], want.values[k], 2e-5 * (1.0 + std::fabs(want.values[k]))) << k;
    }
    EXPECT_EQ(arenas->stack().used(), 0u);
    y.release();
    EXPECT_EQ(arenas->heap().used(), 0u);
  }
}

// ReLU of NaN is +0 here (PyTorch keeps NaN).
// Three positions take the matrix product, twelve the direct kernel with ReLU in its store.
TEST_F(Conv2dNormActTest, ReluTurnsNanIntoZero) {
  // A 1×1 convolution from one channel to one channel with weight 1 and bias 0 is the identity, so
  // the output is exactly ReLU(x).
  Conv2dNormActConfig c = config({1, 1}, 1, 1);
  c.activation = Activation::ReLU;
  Block b(c, false, false, 1);
  b.conv.weight[0] = 1.0f;  // the records borrow these buffers: change them in place
  b.conv.bias[0] = 0.0f;
  // Both widths keep NaN, −1 and −0 in the first three positions; every other value is 2 and
  // passes through unchanged.
  for (const std::size_t width : {3, 12}) {
    SCOPED_TRACE(width);
    std::vector<float> x(width, 2.0f);
    x[0] = std::numeric_limits<float>::quiet_NaN();
    x[1] = -1.0f;
    x[2] = -0.0f;
    // A borrowed input, not a stack copy, so the arenas hold nothing beyond the output.
    Tensor y = b.build().forward(*arenas, Tensor::borrow(x.data(), width, {1, 1, 1, width}));
    std::vector<float> want(width, 2.0f);
    want[0] = want[1] = want[2] = 0.0f;
    EXPECT_THAT(std::vector<float>(y.data(), y.data() + width), ElementsAreArray(want));
    // Checks the sign bit, because the equality test accepts −0 as equal to +0.
    EXPECT_FALSE(std::signbit(y.data()[0]));
    EXPECT_FALSE(std::signbit(y.data()[2]));
    y.release();
  }
}

TEST_F(Conv2dNormActTest, FixedMessages) {
  // Norm is enabled but Block leaves its record out, so build fails on the norm check.
  Conv2dNormActConfig c = config({1, 3}, 4, 4);
  c.pad_frequency = true;
  c.norm = true;
  EXPECT_THAT([&] { (void)Block(c, true, false, 1).build(); },
              FailsWith("Conv2dNormAct is configured with a norm layer but no weights were provided"));
  // Now the norm record is present and the pointwise record is missing; 4 to 4 with a 1×3 kernel
  // groups by 4 and needs it.
  c.separable = true;
  EXPECT_THAT([&] { (void)Block(c, false, true, 1).build(); },
              FailsWith("Conv2dNormAct is configured with a separable layer but no weights were provided"));
  // Both records are given; with kt 2, a lookahead of 2 exceeds kt − 1 = 1 and triggers the
  // time-kernel message.
  c.pad_time = true;
  c.kernel_size = {2, 3};
  c.lookahead = 2;
  EXPECT_THAT([&] { (void)Block(c, true, true, 1).build(); },
              FailsWith("Conv2dNormAct lookahead exceeds the time kernel"));

  // LeakyReLU builds, and fails at the first forward step with every tensor given back.
  Conv2dNormActConfig leaky = config({2, 3}, 2, 2);
  // Both records are omitted, and with 2 to 2 channels nothing here asks for them, so build
  // succeeds.
  leaky.pad_time = leaky.pad_frequency = true;
  leaky.activation = Activation::LeakyReLU;
  const Block b(leaky, false, false, 1);
  const Conv2dNormAct block = b.build();
  std::vector<float> x(2 * 2 * 8, 1.0f);
  EXPECT_THAT(
      [&] {
        (void)block.forward(*arenas, stack_input({1, 2, 2, 8}, x));
      },
      FailsWith("LeakyReLU activation is not supported in Conv2dNormAct"));
  // The failed forward still returns the consumed stack input and any scratch it took.
  EXPECT_EQ(arenas->stack().used(), 0u);
  EXPECT_EQ(arenas->heap().used(), 0u);
}

TEST_F(Conv2dNormActTest, ZeroFrequencyStrideFailsBeforeThePaddedCopy) {
  // A zero frequency stride passes build and fails inside forward.
  Conv2dNormActConfig c = config({2, 3}, 2, 2);
  c.pad_time = c.pad_frequency = true;
  c.fstride = 0;
  const Block b(c, false, false, 1);
  std::vector<float> x(2 * 2 * 8, 1.0f);
  EXPECT_THAT(
      [&] {
        (void)b.build().forward(*arenas, Tensor::borrow(x.data(), x.size(), {1, 2, 2, 8}));
      },
      FailsWith("attempt to divide by zero"));
  // A high-water mark of zero shows the failure comes before anything, including the padded copy,
  // is put on either arena.
  EXPECT_EQ(arenas->stack().high_water_mark(), 0u);
  EXPECT_EQ(arenas->heap().high_water_mark(), 0u);
}

// Without explicit padding the block convolves its input directly: a depthwise 1×1 skip
// block reads its input in place and uses no stack scratch at all.
TEST_F(Conv2dNormActTest, UnpaddedDepthwiseBlockUsesNoStack) {
  // 8 to 8 separable with a 1×1 kernel gives depthwise groups of 8 and no pointwise layer, and
  // nothing is padded.
  Conv2dNormActConfig c = config({1, 1}, 8, 8);
  c.separable = true;
  c.norm = true;
  c.activation = Activation::ReLU;
  const Block b(c, false, true, 2);
  std::vector<float> x = uniform_values(8 * 2 * 16, -1.0f, 1.0f, 4);
  // Borrowed input and no explicit padding, so the convolution reads x directly.
  Tensor y = b.build().forward(*arenas, Tensor::borrow(x.data(), x.size(), {1, 8, 2, 16}));
  EXPECT_EQ(arenas->stack().high_water_mark(), 0u);
}

TEST_F(Conv2dNormActTest, NoHeapAllocationAfterTheFirstStep) {
  // A 64-channel depthwise 2×3 block with pointwise, norm and ReLU, given one frame per step as in
  // streaming.
  Conv2dNormActConfig c = config({2, 3}, 64, 64);
  c.pad_time = c.pad_frequency = c.separable = c.norm = true;
  c.activation = Activation::ReLU;
  const Block b(c, true, true, 9);
  const Conv2dNormAct block = b.build();
  std::vector<float> x = uniform_values(64 * 1 * 32, -1.0f, 1.0f, 4);
  const auto step = [&] { block.forward(*arenas, Tensor::borrow(x.data(), x.size(), {1, 64, 1, 32})).release(); };
  // The first step may allocate; only the steps inside the scope are counted.
  step();
  const AllocationScope scope;
  step();
  step();
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace nuv
