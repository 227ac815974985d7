/*
 * Tests ComplexSpectrogramFilter::forward against a scalar reference. Each output bin is the sum
 * over L taps of spectrum times coefficient as complex numbers, with real and imaginary parts in
 * entries 0 and 1 of the second dimension. The tests check bit equality with a strided coefficient
 * view, a single-tap product, a [B, 2, K, 1] heap result with the stack released, and shape
 * failures that leave the heap untouched.
 */
#include "networks/custom_layers/common/complex_spectrogram_filter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "networks/custom_layers/common/block_fixture.h"
#include "tensor_engine/fatal_matchers.h"

namespace nuv {
namespace {

using ::testing::ElementsAreArray;
using nuv::testing::Fails;
using nuv::testing::FailsWith;
using nuv::testing::uniform_values;

class DeepFilterTest : public ::testing::Test {
 protected:
  // Each test gets fresh arenas, so used() and high_water_mark() start at zero.
  std::unique_ptr<Arenas> arenas = Arenas::create_or_fatal(0, 1 << 16, 1 << 16);
};

// Taps in ascending order, each complex product formed before it joins the sum; the
// coefficients are a window into a larger buffer, read through their own strides.
TEST_F(DeepFilterTest, EqualsTheOrderedSumBitForBit) {
  // With b = 2, k = 5 and l = 3, the spectrum holds 2·2·5·3 = 60 values.
  const std::size_t b = 2, k = 5, l = 3;
  std::vector<float> s = uniform_values(b * 2 * k * l, -1.0f, 1.0f, 1);
  // Coefficients [B, 2, K + 1, L + 2]; the filter reads the [B, 2, K, L] corner.
  const std::size_t kc = k + 1, lc = l + 2;
  // The buffer holds 2·2·6·5 = 120 values; index ((n·2 + part)·kc + bin)·lc + t reads its [B, 2,
  // K, L] corner.
  std::vector<float> w = uniform_values(b * 2 * kc * lc, -1.0f, 1.0f, 2);
  std::vector<float> want(b * 2 * k);
  for (std::size_t n = 0; n < b; ++n) {
    for (std::size_t bin = 0; bin < k; ++bin) {
      float re = 0.0f, im = 0.0f;
      for (std::size_t t = 0; t < l; ++t) {
        const float sr = s[((n * 2 + 0) * k + bin) * l + t], si = s[((n * 2 + 1) * k + bin) * l + t];
        const float wr = w[((n * 2 + 0) * kc + bin) * lc + t], wi = w[((n * 2 + 1) * kc + bin) * lc + t];
        const float pr = wr * sr - wi * si;
        const float pi = wi * sr + wr * si;
        // Accumulating in float one tap at a time in ascending t fixes the rounding that the
        // memcmp below demands.
        re = re + pr;
        im = im + pi;
      }
      want[(n * 2 + 0) * k + bin] = re;
      want[(n * 2 + 1) * k + bin] = im;
    }
  }
  Tensor spectrum = arenas->stack().alloc({b, 2, k, l});
  std::copy(s.begin(), s.end(), spectrum.data());
  const Tensor window = Tensor::borrow(w.data(), w.size(), {b, 2, kc, lc});
  // Slicing to 0..k and 0..l keeps the window's strides lc and kc·lc, so the filter must follow
  // strides rather than assume contiguity.
  Tensor coefficients =
      window.slice({SliceRange{0, kOpenEnd}, SliceRange{0, kOpenEnd}, SliceRange{0, static_cast<std::int64_t>(k)},
                    SliceRange{0, static_cast<std::int64_t>(l)}});
  Tensor y = ComplexSpectrogramFilter::forward(*arenas, std::move(spectrum), std::move(coefficients));
  EXPECT_THAT(y.shape(), ElementsAreArray(std::vector<std::size_t>{b, 2, k, 1}));
  EXPECT_EQ(y.storage_kind(), TensorStorageKind::Heap);
  // The spectrum came from the stack and was moved in; forward must release it.
  EXPECT_EQ(arenas->stack().used(), 0u);
  EXPECT_EQ(0, std::memcmp(y.data(), want.data(), want.size() * sizeof(float)));
}

TEST_F(DeepFilterTest, OneFrameIsAComplexProduct) {
  std::vector<float> s = {3.0f, -2.0f};  // 3 − 2i
  std::vector<float> w = {0.5f, 4.0f};   // 0.5 + 4i
  Tensor y = ComplexSpectrogramFilter::forward(*arenas, Tensor::borrow(s.data(), 2, {1, 2, 1, 1}),
                                               Tensor::borrow(w.data(), 2, {1, 2, 1, 1}));
  // (0.5 + 4i)(3 − 2i): the real part is 1.5 + 8 = 9.5 and the imaginary part is 12 − 1 = 11.
  EXPECT_EQ(y.data()[0], 0.5f * 3.0f - 4.0f * -2.0f);
  EXPECT_EQ(y.data()[1], 4.0f * 3.0f + 0.5f * -2.0f);
}

TEST_F(DeepFilterTest, Failures) {
  std::vector<float> v(64, 1.0f);
  EXPECT_THAT(
      [&] {
        (void)ComplexSpectrogramFilter::forward(*arenas, Tensor::borrow(v.data(), 8, {2, 2, 2}),
                                                Tensor::borrow(v.data(), 8, {1, 2, 2, 2}));
      },
      FailsWith("deep filter expects a spectrum of [B, 2, K, L]"));
  EXPECT_THAT(
      [&] {
        (void)ComplexSpectrogramFilter::forward(*arenas, Tensor::borrow(v.data(), 8, {1, 2, 2, 2}),
                                                Tensor::borrow(v.data(), 4, {1, 2, 2, 1}));
      },
      FailsWith("deep filter coefficients are smaller than the spectrum"));
  // Rank-3 coefficients must fail, though no particular message is checked.
  EXPECT_THAT(
      [&] {
        (void)ComplexSpectrogramFilter::forward(*arenas, Tensor::borrow(v.data(), 8, {1, 2, 2, 2}),
                                                Tensor::borrow(v.data(), 8, {2, 2, 2}));
      },
      Fails());
  // None of the failing calls reached a heap allocation.
  EXPECT_EQ(arenas->heap().high_water_mark(), 0u);
}

}  // namespace
}  // namespace nuv
