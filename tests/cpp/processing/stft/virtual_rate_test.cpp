/*
 * Tests virtual_rate_sizes, which rescales a model's STFT config from its base rate to a
 * processing rate. Each case checks the scaled FFT, hop and window sizes, the bin counts at this
 * rate and at the model's, their common count and the two scale factors; bad inputs must raise
 * FatalError with the exact message.
 */
#include "processing/stft/virtual_rate.h"

#include <gtest/gtest.h>

#include "tensor_engine/fatal_error.h"

namespace nuv {
namespace {

// FFT size 960, window 960, hop 480, periodic Hann.
const StftWindowConfig kDefaultWindow{960, 960, 480, WindowKind::Hann, false};

TEST(VirtualRateSizes, ScaleEverySizeByTheRateRatio) {
  struct Case {
    StftWindowConfig config;
    std::uint32_t rate, base;
    std::size_t n, h, w, b, b0, common;
  };
  // Sizes scale by rate / base: 16000 / 48000 = 1/3 turns 960 into 320 and 480 into 160, giving
  // 161 bins; the model keeps 481, and the common count is the smaller, 161. The last case halves
  // 4, 1, 2 to FFT 2, hop 1, window 1, with 2 bins against the model's 3.
  const Case cases[] = {
      {kDefaultWindow, 48000, 48000, 960, 480, 960, 481, 481, 481},
      {kDefaultWindow, 16000, 48000, 320, 160, 320, 161, 481, 161},
      {kDefaultWindow, 96000, 48000, 1920, 960, 1920, 961, 481, 481},
      {kDefaultWindow, 22050, 48000, 441, 220, 441, 221, 481, 221},
      {kDefaultWindow, 44100, 48000, 882, 441, 882, 442, 481, 442},
      {kDefaultWindow, 8000, 48000, 160, 80, 160, 81, 481, 81},
      {{512, 400, 128, WindowKind::Hann, true}, 16000, 16000, 512, 128, 400, 257, 257, 257},
      {{512, 400, 128, WindowKind::Hann, true}, 8000, 16000, 256, 64, 200, 129, 257, 129},
      // A window that scales below one sample is clamped to 1.
      {{4, 1, 2, WindowKind::Hann, false}, 8000, 16000, 2, 1, 1, 2, 3, 2},
  };
  for (const Case& c : cases) {
    const VirtualRateSizes s = virtual_rate_sizes(c.config, c.rate, c.base);
    EXPECT_EQ(s.fft_size, c.n) << c.rate;
    EXPECT_EQ(s.hop_size, c.h) << c.rate;
    EXPECT_EQ(s.window_size, c.w) << c.rate;
    EXPECT_EQ(s.bins, c.b) << c.rate;
    EXPECT_EQ(s.model_bins, c.b0) << c.rate;
    EXPECT_EQ(s.common_bins, c.common) << c.rate;
    // forward_scale is model N / scaled N and inverse_scale its reciprocal: 960 / 320 = 3 at 16000
    // Hz.
    EXPECT_EQ(s.forward_scale, float(c.config.fft_size) / float(c.n)) << c.rate;
    EXPECT_EQ(s.inverse_scale, float(c.n) / float(c.config.fft_size)) << c.rate;
  }
  const VirtualRateSizes at_16k = virtual_rate_sizes(kDefaultWindow, 16000, 48000);
  EXPECT_EQ(at_16k.forward_scale, 3.0f);
  const VirtualRateSizes native = virtual_rate_sizes(kDefaultWindow, 48000, 48000);
  EXPECT_EQ(native.forward_scale, 1.0f);
  EXPECT_EQ(native.inverse_scale, 1.0f);
}

TEST(VirtualRateSizes, BrokenPreconditionsAreProgrammingErrors) {
  struct Case {
    StftWindowConfig config;
    std::uint32_t rate, base;
    const char* message;
  };
  // Each case breaks one precondition; an FFT size of half the largest size_t gets its own
  // message.
  const Case cases[] = {
      {kDefaultWindow, 0, 48000, "sample rates must be > 0"},
      {kDefaultWindow, 48000, 0, "sample rates must be > 0"},
      {{0, 1, 1, WindowKind::Hann, false}, 48000, 48000, "fft_size must be >= 1"},
      {{960, 960, 0, WindowKind::Hann, false}, 48000, 48000, "hop_size must be in [1, fft_size]"},
      {{960, 960, 961, WindowKind::Hann, false}, 48000, 48000, "hop_size must be in [1, fft_size]"},
      // Hop 480 at 50 Hz scales to 0.
      {kDefaultWindow, 50, 48000, "hop_size must be in [1, fft_size]"},
      {{~std::size_t{0} / 2, 1, 1, WindowKind::Hann, false}, 48000, 48000, "transform size too large"},
  };
  for (const Case& c : cases) {
    try {
      virtual_rate_sizes(c.config, c.rate, c.base);
      // Reached only if nothing was thrown; the expected message names the case that passed
      // silently.
      ADD_FAILURE() << c.message;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

}  // namespace
}  // namespace nuv
