/*
 * Checks the linear layer's forward pass and linear_into against nn.Linear's definition, computed
 * in double precision, along with the arena bookkeeping around each call. Layer builds a
 * PyTorch-shaped weight and bias from seeded values, transposes the weight into the [in, out] file
 * layout and borrows both into LinearParams. Each test fills an input, calls forward or
 * linear_into, and checks the output shape, contiguity and values through expect_matches. It also
 * checks that stack slots and heap bytes all go back, including when a call fails.
 */
#include "tensor_engine/layers/linear.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "support/special_floats.h"
#include "tensor_engine/fatal_matchers.h"
#include "tensor_engine/test_values.h"

namespace nuv {
namespace {

using ::testing::ElementsAreArray;
using nuv::testing::Fails;
using nuv::testing::FailsWith;

using nuv::testing::kNaN;

// Seeded values from the shared grid helper with the 1024.0f argument; Layer uses seed 5 for the
// weight and 9 for the bias, and each test picks its own seed for inputs.
std::vector<float> linear_values(std::size_t n, std::uint32_t seed) {
  return nuv::testing::grid_values(n, seed, 1024.0f);
}

// A layer as PyTorch's nn.Linear holds it (weight [out, in], bias [out]) and as this
// library stores it: the weight transposed to [in, out], borrowed from "file" memory.
struct Layer {
  std::size_t in, out;
  std::vector<float> torch_weight;  // [out, in], row-major
  std::vector<float> torch_bias;    // [out]
  std::vector<float> file_weight;   // [in, out], row-major
  // The borrowed tensors point into file_weight and torch_bias, so those vectors must stay
  // unresized while params or any LinearLayer built from it is used.
  LinearParams params;

  Layer(std::size_t in_features, std::size_t out_features, bool with_bias)
      : in(in_features),
        out(out_features),
        torch_weight(linear_values(in * out, 5)),
        torch_bias(linear_values(out, 9)) {
    file_weight.resize(in * out);
    for (std::size_t o = 0; o < out; ++o) {
      // Element (o, i) of the [out, in] weight goes to (i, o) of [in, out]; with in 4 and out 5, o
      // 2 and i 1 move from index 9 to index 7.
      for (std::size_t i = 0; i < in; ++i) file_weight[i * out + o] = torch_weight[o * in + i];
    }
    params.weight = Tensor::borrow(file_weight.data(), file_weight.size(), {in, out});
    // Without a bias, params.bias stays unset, which expect_matches reads as a zero bias.
    if (with_bias) params.bias = Tensor::borrow(torch_bias.data(), out, {out});
  }

  // A fresh LinearLayer from the same params each call, so every forward in a test sees identical
  // weights.
  LinearLayer layer() const { return LinearLayer(params, in, out); }

  // nn.Linear by its definition, in double precision: y = x Wᵀ + b over rows of x.
  void expect_matches(const std::vector<float>& x, std::size_t rows, const float* y, std::ptrdiff_t y_rs,
                      std::ptrdiff_t y_cs) const {
    for (std::size_t r = 0; r < rows; ++r) {
      for (std::size_t o = 0; o < out; ++o) {
        // magnitude collects the absolute value of every summed term, bias included, to scale the
        // tolerance.
        double sum = params.bias ? torch_bias[o] : 0.0;
        double magnitude = std::fabs(sum);
        for (std::size_t i = 0; i < in; ++i) {
          const double term = static_cast<double>(x[r * in + i]) * torch_weight[o * in + i];
          sum += term;
          magnitude += std::fabs(term);
        }
        // y is read through its own strides, so the same check serves row-major forward outputs
        // (5, 1) and the column-major linear_into output (1, 5).
        const float got = y[static_cast<std::ptrdiff_t>(r) * y_rs + static_cast<std::ptrdiff_t>(o) * y_cs];
        ASSERT_TRUE(std::isfinite(got)) << "row " << r << ", feature " << o;
        // The in products plus the bias make in + 1 summed terms, each allowed 2ε of relative
        // error; for in 4 the bound is 10ε times magnitude.
        ASSERT_LE(std::fabs(got - sum),
                  2.0 * static_cast<double>(in + 1) * std::numeric_limits<float>::epsilon() * magnitude)
            << "row " << r << ", feature " << o;
      }
    }
  }
};

class LinearForward : public ::testing::Test {
 protected:
  // Fresh arenas per test, so the zero used, slot-count and high-water-mark checks start from
  // nothing.
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 1 << 16, 1 << 16);
};

TEST_F(LinearForward, MatchesNnLinearForRanksTwoToFour) {
  const struct {
    std::vector<std::size_t> shape;
    bool bias;
  } cases[] = {
      {{6, 4}, true},       {{2, 3, 4}, true}, {{2, 3, 4}, false},
      {{2, 1, 3, 4}, true}, {{1, 4}, true},    {{3, 2, 2, 4}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.shape) + (c.bias ? " with bias" : " without bias"));
    const Layer l(4, 5, c.bias);
    std::size_t rows = 1;
    // Every axis but the last is folded into rows; {2, 1, 3, 4} gives 6 rows of 4 features.
    for (std::size_t k = 0; k + 1 < c.shape.size(); ++k) rows *= c.shape[k];
    const std::vector<float> x = linear_values(rows * 4, 77);
    // The input lives in a stack slot so the test can see forward consume it.
    Tensor input = arenas->stack().alloc(c.shape);
    std::memcpy(input.data(), x.data(), x.size() * sizeof(float));

    Tensor y = l.layer().forward(*arenas, std::move(input));

    std::vector<std::size_t> want_shape = c.shape;
    // Only the last axis changes, from 4 input features to 5 output features.
    want_shape.back() = 5;
    EXPECT_EQ(y.storage_kind(), TensorStorageKind::Heap);
    EXPECT_THAT(y.shape(), ElementsAreArray(want_shape));
    EXPECT_TRUE(y.is_contiguous());
    EXPECT_EQ(arenas->stack().slot_count(), 0u) << "the input is consumed";
    l.expect_matches(x, rows, y.data(), 5, 1);
    // Releasing the output before the heap check means each case must leave heap usage at zero on
    // its own.
    y.release();
    EXPECT_EQ(arenas->heap().used(), 0u);
  }
}

// A permuted view of a rank-3 tensor: copied to a contiguous stack tensor first, which
// goes back before the call returns.
TEST_F(LinearForward, StridedInputIsCopiedAndLeavesNoStackSlot) {
  const Layer l(4, 5, true);
  // Memory holds [2, 4, 3]; the input is its view as [2, 3, 4] (last two axes swapped).
  const std::vector<float> memory = linear_values(24, 31);
  std::vector<float> x(24);  // the same input, contiguous [2, 3, 4]
  for (std::size_t b = 0; b < 2; ++b) {
    for (std::size_t t = 0; t < 3; ++t) {
      // Element (b, t, f) of the [2, 3, 4] view lies at (b, f, t) of the [2, 4, 3] memory.
      for (std::size_t f = 0; f < 4; ++f) x[(b * 3 + t) * 4 + f] = memory[(b * 4 + f) * 3 + t];
    }
  }
  std::vector<float> held = memory;
  // Strides 12, 1, 3 for batch, row and feature; (1, 2, 3) reaches 12 + 2 + 9 = 23, the same as
  // memory index (1·4 + 3)·3 + 2.
  Tensor input = Tensor::borrow_strided(held.data(), 24, 3, Dims4{1, 2, 3, 4}, Strides4{0, 12, 1, 3});
  ASSERT_FALSE(input.is_contiguous());

  const std::size_t slots_before = arenas->stack().slot_count();
  Tensor y = l.layer().forward(*arenas, std::move(input));
  EXPECT_EQ(arenas->stack().slot_count(), slots_before);
  EXPECT_EQ(arenas->stack().used(), 0u);
  // Slot count and used bytes back at their old values, with a non-zero high-water mark, show that
  // the copy was made and then returned.
  EXPECT_GT(arenas->stack().high_water_mark(), 0u) << "a stack copy was made";
  EXPECT_THAT(y.shape(), ElementsAreArray({2u, 3u, 5u}));
  l.expect_matches(x, 6, y.data(), 5, 1);
  // held is a private copy of memory, so any write through the view would show up as a difference.
  EXPECT_EQ(held, memory) << "the input's memory is only read";

  // The same input given contiguously gives the same bits.
  Tensor contiguous = Tensor::borrow(x.data(), 24, {2, 3, 4});
  Tensor y2 = l.layer().forward(*arenas, std::move(contiguous));
  // 30 floats are the 6 rows × 5 features; the bitwise match requires the copy path to compute
  // exactly as the contiguous one does.
  EXPECT_EQ(0, std::memcmp(y.data(), y2.data(), 30 * sizeof(float)));
}

TEST_F(LinearForward, RankTwoInputWithStridesIsNotCopied) {
  const Layer l(4, 3, true);
  // Column-major [5, 4]: the transposed view of a row-major [4, 5].
  const std::vector<float> x = linear_values(20, 13);
  std::vector<float> column_major(20);
  for (std::size_t r = 0; r < 5; ++r) {
    for (std::size_t i = 0; i < 4; ++i) column_major[i * 5 + r] = x[r * 4 + i];
  }
  // Strides (1, 5) put element (r, i) at i·5 + r, matching how column_major was filled.
  Tensor input = Tensor::borrow_strided(column_major.data(), 20, 2, Dims4{1, 1, 5, 4}, Strides4{0, 0, 1, 5});
  Tensor y = l.layer().forward(*arenas, std::move(input));
  // A rank-2 input with any strides goes straight to the product, so the stack is never touched.
  EXPECT_EQ(arenas->stack().high_water_mark(), 0u);
  EXPECT_THAT(y.shape(), ElementsAreArray({5u, 3u}));
  l.expect_matches(x, 5, y.data(), 3, 1);
}

TEST_F(LinearForward, FailuresLeaveTheArenasAsTheyWere) {
  const Layer l(4, 5, true);
  std::vector<float> memory(64, 1.0f);
  // Rank 1 is refused by the product, after the output was allocated; it goes back.
  EXPECT_THAT([&] { (void)l.layer().forward(*arenas, Tensor::borrow(memory.data(), 4, {4})); }, Fails());
  EXPECT_THAT(
      [&] {
        (void)l.layer().forward(*arenas, Tensor::borrow(memory.data(), 64, {2, 3, 5}));
      },
      FailsWith("linear layer expects 4 input features, got 5"));
  // A rank-2 input with 5 features also fails, here with no particular message checked.
  EXPECT_THAT([&] { (void)l.layer().forward(*arenas, Tensor::borrow(memory.data(), 64, {2, 5})); }, Fails());

  LinearParams empty_bias;
  empty_bias.weight = Tensor::borrow(const_cast<float*>(l.file_weight.data()), 20, {4, 5});
  // A bias with zero elements reaches the chunk-wise addition and is refused there.
  empty_bias.bias = Tensor::borrow(memory.data(), 0, {0});
  const LinearLayer layer(empty_bias, 4, 5);
  EXPECT_THAT(
      [&] {
        (void)layer.forward(*arenas, Tensor::borrow(memory.data(), 64, {3, 4}));
      },
      FailsWith("chunk size must be non-zero"));
  // Taken after all four failures, so the output allocated before the rank-1 refusal must have
  // gone back too.
  EXPECT_EQ(arenas->heap().used(), 0u);
  EXPECT_EQ(arenas->stack().slot_count(), 0u);
}

TEST_F(LinearForward, BiasIsAddedChunkWiseFromItsBuffer) {
  // A [1, 5] bias has five elements: the same chunk as a [5] bias.
  Layer l(4, 5, true);
  // A rank-2 [1, 5] view of the same buffer; expected values still come from torch_bias, so only
  // the shape differs.
  l.params.bias = Tensor::borrow(l.torch_bias.data(), 5, {1, 5});
  const std::vector<float> x = linear_values(12, 3);
  Tensor y = l.layer().forward(*arenas, Tensor::borrow(const_cast<float*>(x.data()), 12, {3, 4}));
  l.expect_matches(x, 3, y.data(), 5, 1);
}

TEST(LinearInto, MatchesNnLinearIntoAStridedOutput) {
  auto arenas = Arenas::create_or_fatal(0, 4096, 4096);
  const Layer l(6, 4, true);
  const std::vector<float> x = linear_values(18, 41);
  Tensor input = arenas->stack().alloc({3, 6});
  std::memcpy(input.data(), x.data(), x.size() * sizeof(float));
  // Column-major [3, 4] output with padding, pre-filled with NaN.
  std::vector<float> out(4 * 5, kNaN);
  // Strides (1, 5) put (r, c) at c·5 + r; rows 3 and 4 of every column are padding the call must
  // not write.
  Tensor output = Tensor::borrow_strided(out.data(), out.size(), 2, Dims4{1, 1, 3, 4}, Strides4{0, 0, 1, 5});
  // &*l.params.bias passes a pointer to the set bias; linear_into also accepts nullptr.
  linear_into(l.params.weight, &*l.params.bias, std::move(input), output);
  EXPECT_EQ(arenas->stack().slot_count(), 0u) << "the input is consumed";
  l.expect_matches(x, 3, out.data(), 1, 5);
  for (std::size_t c = 0; c < 4; ++c) {
    for (std::size_t r = 3; r < 5; ++r) EXPECT_TRUE(std::isnan(out[c * 5 + r])) << "padding written";
  }
}

TEST(LinearInto, BiasIsReadWithItsLastStride) {
  Layer l(2, 3, false);
  const float spread_bias[] = {10.0f, kNaN, 20.0f, kNaN, 30.0f};
  const Tensor bias =
      Tensor::borrow_strided(const_cast<float*>(spread_bias), 5, 1, Dims4{1, 1, 1, 3}, Strides4{0, 0, 0, 2});
  const std::vector<float> x = {1.0f, 2.0f};
  std::vector<float> out(3, kNaN);
  Tensor output = Tensor::borrow(out.data(), 3, {1, 3});
  linear_into(l.params.weight, &bias, Tensor::borrow(const_cast<float*>(x.data()), 2, {1, 2}), output);
  for (std::size_t o = 0; o < 3; ++o) {
    // The bias term 10(o + 1) reproduces 10, 20, 30; the weight still comes from the Layer built
    // without a bias.
    const double want =
        10.0 * static_cast<double>(o + 1) + x[0] * l.torch_weight[o * 2] + x[1] * l.torch_weight[o * 2 + 1];
    EXPECT_FLOAT_EQ(out[o], static_cast<float>(want));
  }
}

TEST(LinearInto, RefusesInputsOfOtherRanks) {
  const Layer l(4, 5, true);
  std::vector<float> memory(64, 1.0f);
  Tensor output = Tensor::zeros({2, 5});
  EXPECT_THAT(
      [&] {
        // linear_into takes only rank-2 inputs, unlike forward, which accepted ranks 3 and 4
        // above.
        linear_into(l.params.weight, nullptr, Tensor::borrow(memory.data(), 64, {2, 3, 4}), output);
      },
      FailsWith("3-dimensional inputs are not supported"));
  EXPECT_THAT([&] { linear_into(l.params.weight, nullptr, Tensor::borrow(memory.data(), 64, {4}), output); },
              FailsWith("1-dimensional inputs are not supported"));
}

}  // namespace
}  // namespace nuv
