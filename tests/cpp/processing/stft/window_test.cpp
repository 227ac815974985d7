/*
 * Tests make_window(n, w, kind, symmetric), which returns an n-sample buffer with a w-wide Hann,
 * Hamming or Blackman window starting at offset (n - w) / 2 and zeros elsewhere. Values are
 * checked against double-precision formulas and known points, including the width-1 spike, the
 * result for a kind outside the enum, and the error for widths outside [1, n].
 */
#include "processing/stft/window.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "tensor_engine/fatal_error.h"

namespace nuv {
namespace {

// The window shapes from their definitions, in double precision.
double reference_value(WindowKind kind, std::size_t i, std::size_t w, bool symmetric) {
  // Symmetric divides by w - 1, so both ends take the edge value; periodic divides by w, e.g. Hann
  // w = 4 gives 0, 0.5, 1, 0.5.
  const double theta = 2.0 * std::numbers::pi * double(i) / double(symmetric ? w - 1 : w);
  switch (kind) {
    case WindowKind::Hann:
      return 0.5 - 0.5 * std::cos(theta);
    case WindowKind::Hamming:
      return 0.54 - 0.46 * std::cos(theta);
    // Blackman and any other value land here, which the unknown-kind test relies on.
    default:
      return 0.42 - 0.5 * std::cos(theta) + 0.08 * std::cos(2.0 * theta);
  }
}

TEST(MakeWindow, ShapesMatchTheirFormulasCentredInTheFftBuffer) {
  struct Case {
    std::size_t n, w;
  };
  // Odd padding puts the extra zero at the end: 11 with 6 starts at offset 2 and ends at 7; 320
  // with 319 starts at 0.
  const Case cases[] = {{2, 2}, {4, 4}, {5, 5}, {512, 400}, {960, 960}, {441, 441}, {11, 6}, {320, 319}};
  for (WindowKind kind : {WindowKind::Hann, WindowKind::Hamming, WindowKind::Blackman}) {
    for (bool symmetric : {false, true}) {
      for (const Case& c : cases) {
        const std::vector<float> window = make_window(c.n, c.w, kind, symmetric);
        ASSERT_EQ(window.size(), c.n);
        const std::size_t offset = (c.n - c.w) / 2;
        for (std::size_t i = 0; i < c.n; ++i) {
          const bool inside = i >= offset && i < offset + c.w;
          const double want = inside ? reference_value(kind, i - offset, c.w, symmetric) : 0.0;
          ASSERT_NEAR(window[i], want, 2e-6)
              << "kind " << int(kind) << " symmetric " << symmetric << " n " << c.n << " w " << c.w << " i " << i;
        }
      }
    }
  }
}

TEST(MakeWindow, KnownValues) {
  const std::vector<float> periodic = make_window(4, 4, WindowKind::Hann, false);
  const float want_periodic[] = {0.0f, 0.5f, 1.0f, 0.5f};
  const std::vector<float> symmetric = make_window(5, 5, WindowKind::Hann, true);
  const float want_symmetric[] = {0.0f, 0.5f, 1.0f, 0.5f, 0.0f};
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(periodic[i], want_periodic[i], 1e-7f);
  for (std::size_t i = 0; i < 5; ++i) EXPECT_NEAR(symmetric[i], want_symmetric[i], 1e-7f);

  // 400 in 512: offsets 56 ... 455.
  const std::vector<float> padded = make_window(512, 400, WindowKind::Hann, false);
  // (512 - 400) / 2 = 56 is the first window sample, whose periodic Hann value is exactly 0; the
  // last is 56 + 399 = 455.
  EXPECT_EQ(padded[55], 0.0f);
  EXPECT_EQ(padded[56], 0.0f);  // the window's own first value
  EXPECT_GT(padded[57], 0.0f);
  EXPECT_GT(padded[455], 0.0f);
  EXPECT_EQ(padded[456], 0.0f);

  // Width 1: a single 1.0 at (N - 1) div 2.
  for (std::size_t n : {1, 2, 7, 8}) {
    const std::vector<float> spike = make_window(n, 1, WindowKind::Hann, true);
    // (n - 1) / 2 is 0 for n = 1 and 2, and 3 for both 7 and 8.
    for (std::size_t i = 0; i < n; ++i) EXPECT_EQ(spike[i], i == (n - 1) / 2 ? 1.0f : 0.0f);
  }
}

TEST(MakeWindow, UnknownKindComputesBlackman) {
  // 7 is not one of the named kinds and must give exactly the Blackman values.
  EXPECT_EQ(make_window(16, 12, static_cast<WindowKind>(7), false), make_window(16, 12, WindowKind::Blackman, false));
}

TEST(MakeWindow, WidthOutsideTheFftIsAProgrammingError) {
  // Width 0 and width 9 in 8 points fail, and so do an empty buffer and an empty window together.
  for (auto [n, w] : {std::pair<std::size_t, std::size_t>{8, 0}, {8, 9}, {0, 0}}) {
    try {
      make_window(n, w, WindowKind::Hann, false);
      ADD_FAILURE() << "n " << n << " w " << w;
    } catch (const FatalError& e) {
      EXPECT_EQ(e.message(), "window_size must be in [1, fft_size]");
    }
  }
}

}  // namespace
}  // namespace nuv
