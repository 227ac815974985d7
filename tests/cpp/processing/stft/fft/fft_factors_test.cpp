/*
 * Checks the FFT length helpers by brute force. fft_radices must split a length into radices whose
 * product is that length. smooth_fft_size must return the next length with no prime factor besides
 * 2, 3 and 5. bluestein_padded_size must return the next such length that is at least 2n-1 and a
 * multiple of four. prefers_bluestein must choose Bluestein only for lengths with a large prime
 * factor.
 */
#include "processing/stft/fft/fft_factors.h"

#include <gtest/gtest.h>

namespace nuv::fft {
namespace {

// Strips every factor 2, 3 and 5. Only then does 1 remain, meaning no other prime divides n.
bool only_factors_2_3_5(std::size_t n) {
  for (std::size_t p : {2, 3, 5}) {
    while (n % p == 0) n /= p;
  }
  return n == 1;
}

TEST(FftFactors, RadicesMultiplyToTheLengthFoursFirstThenAscending) {
  for (std::size_t n = 1; n <= 5000; ++n) {
    const std::vector<std::size_t> radices = fft_radices(n);
    std::size_t product = 1;
    for (std::size_t i = 0; i < radices.size(); ++i) {
      product *= radices[i];
      // A radix that follows a 4 may be anything; any other pair of neighbours must ascend, as in
      // 4,4,4,3,5 for 960. A length of 1 gives no radices and a product of 1.
      if (i > 0 && radices[i - 1] != 4) {
        EXPECT_LE(radices[i - 1], radices[i]) << n;
      }
    }
    EXPECT_EQ(product, n);
  }
  EXPECT_EQ(fft_radices(960), (std::vector<std::size_t>{4, 4, 4, 3, 5}));
  EXPECT_EQ(fft_radices(441), (std::vector<std::size_t>{3, 3, 7, 7}));
  EXPECT_TRUE(fft_radices(1).empty());
}

TEST(FftFactors, SmoothSizeIsTheNextLengthOfFactors235) {
  for (std::size_t n = 1; n <= 20000; ++n) {
    std::size_t want = n;
    while (!only_factors_2_3_5(want)) ++want;
    ASSERT_EQ(smooth_fft_size(n), want) << n;
  }
}

TEST(FftFactors, BluesteinPaddingIsTheNextSmoothMultipleOfFour) {
  for (std::size_t n = 1; n <= 5000; ++n) {
    // For example, n = 1009 starts at 2017 and stops at 2048.
    std::size_t want = 2 * n - 1;
    while (want % 4 != 0 || !only_factors_2_3_5(want)) ++want;
    ASSERT_EQ(bluestein_padded_size(n), want) << n;
  }
  EXPECT_EQ(bluestein_padded_size(1009), 2048u);
  EXPECT_EQ(bluestein_padded_size(3833), 7680u);
}

TEST(FftFactors, BluesteinForLargePrimeFactorsOnly) {
  EXPECT_FALSE(prefers_bluestein(1));
  EXPECT_FALSE(prefers_bluestein(4096));
  EXPECT_FALSE(prefers_bluestein(2 * 3 * 5 * 7 * 11 * 13));
  EXPECT_TRUE(prefers_bluestein(1009));
  EXPECT_TRUE(prefers_bluestein(2 * 1009));
  EXPECT_TRUE(prefers_bluestein(131));  // above the largest generic radix
}

}  // namespace
}  // namespace nuv::fft
