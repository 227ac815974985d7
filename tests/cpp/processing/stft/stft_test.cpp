/*
 * Tests the streaming short-time Fourier transform that stft_new builds from a window config, a
 * processing rate and the model's base rate. Each stft_forward call takes one hop of new samples
 * into the N-sample frame held by the Stft and writes model_bins() scaled bins; each stft_inverse
 * takes such a spectrum and writes one hop of output. Forward and inverse alternate hop by hop,
 * and the history they keep carries from call to call until stft_clear_history resets it. Results
 * are checked against the double-precision model spectrum and against reconstruction delayed by N
 * - H, for identical output after clearing and across instances, for no allocations per hop and
 * for FatalError on wrong lengths.
 */
#include "processing/stft/stft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

#include "processing/stft/reference_stft.h"
#include "support/allocation_counter.h"
#include "support/seeded_signal.h"
#include "tensor_engine/fatal_error.h"

namespace nuv {
namespace {

using fft::Complex;
using testing::uniform_signal;
using test::reference_hann;
using test::reference_model_spectrum;

// Fields in order: FFT size, window width, hop, kind, symmetric; 960/960/480 is a periodic Hann at
// half-frame hop.
const StftWindowConfig kDefaultModel{960, 960, 480, WindowKind::Hann, false};
// A symmetric Hann 400 wide padded into 512 points, hop 128.
const StftWindowConfig kSymmetric512{512, 400, 128, WindowKind::Hann, true};

TEST(Stft, ForwardIsTheScaledSpectrumOfTheWindowedFrameAtTheModelsBins) {
  struct Case {
    StftWindowConfig config;
    std::uint32_t rate, base;
  };
  // Rates below, at and above the base: at 96000 the frame has 961 bins of which the model keeps
  // 481, at 16000 only 161 of the 481 are filled.
  const Case cases[] = {
      {kDefaultModel, 48000, 48000}, {kDefaultModel, 16000, 48000}, {kDefaultModel, 22050, 48000},
      {kDefaultModel, 96000, 48000}, {kSymmetric512, 16000, 16000}, {kSymmetric512, 44100, 16000},
  };
  for (const Case& c : cases) {
    Stft stft = stft_new(c.config, c.rate, c.base);
    // FFT size, hop and window width are those scaled to the processing rate; model_bins() stays
    // the model's own count.
    const std::size_t n = stft.fft_size(), h = stft.hop_size(), b0 = stft.model_bins();
    const std::vector<double> window = reference_hann(n, stft.window_size(), c.config.symmetric);
    const std::vector<float> input = uniform_signal(n + 3 * h, c.rate);
    // Filled with 7 + 7i so that any bin forward leaves unwritten shows up as an error.
    std::vector<Complex> spectrum(b0, Complex{7, 7});
    // Three hops: the frame holds the last N samples, zeros before the start.
    for (std::size_t hop = 0; hop < 3; ++hop) {
      stft_forward(stft, std::span(input).subspan(hop * h, h), spectrum);
    }
    std::vector<float> frame(n, 0.0f);
    // For 960/480 at 48000, end = 1440 and frame[i] = input[480 + i]; for the 512/128 case end =
    // 384, so frame[0..127] stay zero and frame[128 + k] = input[k].
    const std::size_t end = 3 * h;
    for (std::size_t i = 0; i < n; ++i) {
      if (end + i >= n) frame[i] = input[end + i - n];
    }
    // The model's FFT size goes in as base N, so the reference carries the same base N / N scale
    // as the forward output.
    const auto want = reference_model_spectrum(frame, window, c.config.fft_size, b0);
    double norm = 0.0;
    for (float v : frame) norm += double(v) * v;
    // The norm takes the same base N / N factor, so the tolerance is relative to the scaled
    // spectrum.
    norm = std::sqrt(norm) * double(c.config.fft_size) / double(n);
    double worst = 0.0;
    for (std::size_t k = 0; k < b0; ++k) {
      const double error = std::abs(std::complex<double>(spectrum[k].re, spectrum[k].im) - want[k]);
      worst = std::isnan(error) ? INFINITY : std::max(worst, error);
      // Bins at or above common_bins() have no counterpart at this rate and must be exactly zero:
      // 161 onwards of 481 at 16000 Hz.
      if (k >= stft.common_bins()) {
        ASSERT_EQ(spectrum[k].re, 0.0f) << k;
        ASSERT_EQ(spectrum[k].im, 0.0f) << k;
      }
    }
    EXPECT_LT(worst / norm, 2e-6) << "rate " << c.rate;
  }
}

// Forward then inverse with nothing between them gives the input back, delayed
// by N - H, at every rate where the model's bins cover the whole spectrum.
TEST(Stft, RoundTripReproducesTheInputDelayedByFftMinusHop) {
  struct Case {
    StftWindowConfig config;
    std::uint32_t rate, base;
  };
  const Case cases[] = {
      {kDefaultModel, 8000, 48000},  {kDefaultModel, 16000, 48000}, {kDefaultModel, 22050, 48000},
      {kDefaultModel, 44100, 48000}, {kDefaultModel, 48000, 48000}, {kSymmetric512, 16000, 16000},
      {kSymmetric512, 8000, 16000},  {kSymmetric512, 11025, 16000},
  };
  for (const Case& c : cases) {
    Stft stft = stft_new(c.config, c.rate, c.base);
    const std::size_t n = stft.fft_size(), h = stft.hop_size();
    // Twice the frame in hops plus eight more, so output runs well past the delay: 12 hops for
    // 960/480.
    const std::size_t hops = 2 * n / h + 8;
    const std::vector<float> input = uniform_signal(hops * h, c.rate + 1);
    std::vector<float> output(hops * h);
    std::vector<Complex> spectrum(stft.model_bins());
    for (std::size_t hop = 0; hop < hops; ++hop) {
      stft_forward(stft, std::span(input).subspan(hop * h, h), spectrum);
      stft_inverse(stft, spectrum, std::span(output).subspan(hop * h, h));
    }
    // 480 samples for 960/480 at 48000, 384 for the 512/128 case.
    const std::size_t delay = n - h;
    double worst = 0.0;
    for (std::size_t t = 0; t < output.size(); ++t) {
      // Before the delay the output can only come from the zeros that precede the input, so it
      // must stay at zero.
      const double want = t >= delay ? input[t - delay] : 0.0;
      ASSERT_TRUE(std::isfinite(output[t]));
      worst = std::max(worst, std::abs(output[t] - want));
    }
    EXPECT_LT(worst, 1e-6) << "rate " << c.rate << " fft " << c.config.fft_size;
  }
}

// For odd N the last bin lies below Nyquist: its imaginary part is signal and
// must survive the inverse.
TEST(Stft, OddLengthKeepsTheImaginaryPartOfTheLastBin) {
  // 960 x 22050 / 48000 = 441, an odd length with 221 bins; bin 220 is 220/441 of a cycle per
  // sample, below Nyquist.
  Stft stft = stft_new(kDefaultModel, 22050, 48000);
  ASSERT_EQ(stft.fft_size(), 441u);
  const std::size_t n = 441, h = stft.hop_size(), last = stft.bins() - 1;
  // A tone in the last bin, phase-shifted so that it has an imaginary part.
  std::vector<float> input(8 * n);
  for (std::size_t t = 0; t < input.size(); ++t) {
    // Period-aligned with the 441-sample frame, so the tone sits in bin `last` and its mirror; the
    // 0.3 phase gives that bin a nonzero imaginary part.
    const double phase = 2.0 * std::numbers::pi * double(last) * double(t) / double(n);
    input[t] = 0.5f * float(std::sin(phase + 0.3));
  }
  std::vector<float> output(input.size());
  std::vector<Complex> spectrum(stft.model_bins());
  // 3528 / 220 = 16 whole hops, so the comparison ends at 3520.
  const std::size_t hops = input.size() / h;
  for (std::size_t hop = 0; hop < hops; ++hop) {
    stft_forward(stft, std::span(input).subspan(hop * h, h), spectrum);
    stft_inverse(stft, spectrum, std::span(output).subspan(hop * h, h));
  }
  double worst = 0.0;
  // Comparison starts at the delay n - h = 221.
  for (std::size_t t = n - h; t < hops * h; ++t) {
    worst = std::max(worst, std::abs(double(output[t]) - input[t - (n - h)]));
  }
  EXPECT_LT(worst, 1e-6);
}

TEST(Stft, InverseIgnoresBinsAboveTheProcessingRate) {
  // At 16000 Hz the default model keeps 161 of its 481 bins.
  Stft with_extra = stft_new(kDefaultModel, 16000, 48000);
  Stft plain = stft_new(kDefaultModel, 16000, 48000);
  std::vector<Complex> spectrum(481);
  const std::vector<float> noise = uniform_signal(2 * 481, 5);
  // Random real and imaginary parts fill every bin; the copy then zeroes bins 161 to 480, and
  // equal outputs show the inverse never reads them.
  for (std::size_t k = 0; k < 481; ++k) spectrum[k] = {noise[2 * k], noise[2 * k + 1]};
  std::vector<Complex> truncated = spectrum;
  for (std::size_t k = 161; k < 481; ++k) truncated[k] = {0, 0};
  // One hop at 16000 Hz is 160 samples.
  std::vector<float> a(160), b(160);
  stft_inverse(with_extra, spectrum, a);
  stft_inverse(plain, truncated, b);
  EXPECT_EQ(a, b);
}

TEST(Stft, SynthesisWeightIsZeroWhereTheWindowVanishesOnAResidueClass) {
  // Symmetric Hann of width 3 in 4 samples is 0, 1, 0, 0: at hop 2 the even
  // positions have no energy.
  Stft stft = stft_new({4, 3, 2, WindowKind::Hann, true}, 16000, 16000);
  // The synthesis window has one weight per FFT point, N = 4 here.
  const std::span<const float> synthesis = stft.synthesis_window();
  ASSERT_EQ(synthesis.size(), 4u);
  for (float w : synthesis) EXPECT_TRUE(std::isfinite(w));
  EXPECT_EQ(synthesis[0], 0.0f);
  EXPECT_EQ(synthesis[2], 0.0f);
  EXPECT_NEAR(synthesis[1], 0.25f, 1e-7f);  // 1 / S / N with S = 1, N = 4
  std::vector<Complex> spectrum(3);
  std::vector<float> hop{0.25f, -0.5f}, out(2);
  // Four forward/inverse rounds where even positions get no window energy; every output sample
  // must still be finite.
  for (int i = 0; i < 4; ++i) {
    stft_forward(stft, hop, spectrum);
    stft_inverse(stft, spectrum, out);
    for (float v : out) EXPECT_TRUE(std::isfinite(v));
  }
}

TEST(Stft, ClearHistoryReturnsToTheFreshState) {
  Stft used = stft_new(kSymmetric512, 16000, 16000);
  Stft fresh = stft_new(kSymmetric512, 16000, 16000);
  const std::vector<float> input = uniform_signal(128 * 6, 9);
  // 257 = 512 / 2 + 1 bins and a 128-sample hop at the base rate.
  std::vector<Complex> spectrum(257), fresh_spectrum(257);
  std::vector<float> out(128), fresh_out(128);
  for (std::size_t hop = 0; hop < 3; ++hop) {
    stft_forward(used, std::span(input).subspan(hop * 128, 128), spectrum);
    stft_inverse(used, spectrum, out);
  }
  // After clearing, hops 3 to 5 must match, bit for bit, a fresh instance that sees only those
  // hops.
  stft_clear_history(used);
  for (std::size_t hop = 3; hop < 6; ++hop) {
    stft_forward(used, std::span(input).subspan(hop * 128, 128), spectrum);
    stft_inverse(used, spectrum, out);
    stft_forward(fresh, std::span(input).subspan(hop * 128, 128), fresh_spectrum);
    stft_inverse(fresh, fresh_spectrum, fresh_out);
    EXPECT_EQ(out, fresh_out) << hop;
  }
}

TEST(Stft, HopsAllocateNothing) {
  // Rates from below to above the base; at 192000 the frame grows to 3840 points.
  for (std::uint32_t rate : {16000u, 22050u, 44100u, 48000u, 192000u}) {
    Stft stft = stft_new(kDefaultModel, rate, 48000);
    std::vector<float> hop = uniform_signal(stft.hop_size(), 1), out(stft.hop_size());
    std::vector<Complex> spectrum(stft.model_bins());
    // Created after the Stft and every buffer, so the count covers only the hops and the clear.
    nuv::testing::AllocationScope counter;
    for (int i = 0; i < 3; ++i) {
      stft_forward(stft, hop, spectrum);
      stft_inverse(stft, spectrum, out);
    }
    stft_clear_history(stft);
    EXPECT_EQ(counter.allocations(), 0u) << rate;
  }
}

TEST(Stft, InstancesOfOneLengthShareTheirPlanAndKeepTheirOwnHistory) {
  Stft a = stft_new(kDefaultModel, 22050, 48000);
  Stft b = stft_new(kDefaultModel, 22050, 48000);
  // 220 is the hop at 22050 Hz, where both instances use the 441-point length.
  std::vector<float> hop = uniform_signal(220, 2), out_a(220), out_b(220);
  std::vector<Complex> spectrum(481);
  stft_forward(a, hop, spectrum);
  stft_inverse(a, spectrum, out_a);
  stft_forward(b, hop, spectrum);
  stft_inverse(b, spectrum, out_b);
  // Both see the same single hop from a fresh start, so equal output shows b starts from its own
  // fresh history rather than anything a left behind.
  EXPECT_EQ(out_a, out_b);
}

TEST(Stft, WrongBufferLengthsAreProgrammingErrors) {
  Stft stft = stft_new(kDefaultModel, 16000, 48000);
  std::vector<float> hop(160), short_hop(159);
  // At 16000 Hz the hop is 160 and model_bins() is 481; the short spectrum has only the 161 bins
  // common to this rate, and forward and inverse still require all 481.
  std::vector<Complex> spectrum(481), short_spectrum(161);
  EXPECT_THROW(stft_forward(stft, short_hop, spectrum), FatalError);
  EXPECT_THROW(stft_forward(stft, hop, short_spectrum), FatalError);
  EXPECT_THROW(stft_inverse(stft, short_spectrum, hop), FatalError);
  EXPECT_THROW(stft_inverse(stft, spectrum, short_hop), FatalError);
  // A zero processing rate is rejected when the Stft is built.
  EXPECT_THROW(stft_new(kDefaultModel, 0, 48000), FatalError);
}

}  // namespace
}  // namespace nuv
