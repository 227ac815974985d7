#include "client/file_analyzer.h"

#include <gtest/gtest.h>

#include <complex>
#include <random>
#include <vector>

#include "client/error.h"
#include "client_models.h"
#include "processing/scripted_runner.h"
#include "processing/stft/reference_stft.h"
#include "support/seeded_signal.h"

namespace nuv::client {
namespace {

using testing::error_kind;

// The analysis model of the model files (16000 Hz, FFT 512, hop 160, 100 frames, at least
// 10): the file gives the block size, a scripted runner stands in for the network.
constexpr std::size_t kBins = 257;
constexpr std::size_t kFrames = 100;

class ClientFileAnalyzer : public ::testing::Test {
 protected:
  static AnalyzerPair scripted_pair(const DecodedModel& decoded, nuv::testing::ScriptedRunner*& runner) {
    const auto pair = nuv::testing::scripted_analyzer_pair(decoded, runner);
    return AnalyzerPair{Collector(pair.collector), Analyzer(pair.analyzer)};
  }

  testing::ModelFiles files_;
  Model model_ = files_.load(nuv::testing::passthrough_model(nuv::testing::analysis_metadata_bytes()));
  std::unique_ptr<DecodedModel> decoded_ =
      nuv::testing::decoded_model(nuv::testing::analysis_metadata(16000, 512, 160, kFrames, 10));
  nuv::testing::ScriptedRunner* runner_ = nullptr;
  FileAnalyzer analyzer_{scripted_pair(*decoded_, runner_), model_};
};

std::vector<float> uniform_noise(std::size_t n, unsigned seed) { return nuv::testing::uniform_signal(n, seed, 0.5f); }

// The largest distance, relative to the reference's largest magnitude, between the window
// the runner got and the spectra of the window's last 100 hops, taken from `signal` (zeros
// past its end) with nothing before the window's start. Every ninth frame (the last
// among them) is compared, which keeps the reference's cost down.
double window_error(const std::vector<float>& got, const std::vector<float>& signal, std::size_t start) {
  const std::vector<double> hann = nuv::test::reference_hann(512, 512, false);
  const std::size_t first_hop = 500 - kFrames;  // 80000 samples are 500 hops
  double scale = 0.0, worst = 0.0;
  for (std::size_t f = 0; f < kFrames; f += 9) {                // 0, 9, ..., 99
    const std::size_t end = start + (first_hop + f + 1) * 160;  // the frame's last sample + 1
    std::vector<float> frame(512, 0.0f);
    for (std::size_t i = 0; i < 512; ++i) {
      const std::size_t at = end - 512 + i;
      if (at >= start && at < signal.size()) frame[i] = signal[at];
    }
    const auto want = nuv::test::reference_model_spectrum(frame, hann, 512, kBins);
    for (std::size_t b = 0; b < kBins; ++b) {
      const std::complex<double> v(got[2 * (f * kBins + b)], got[2 * (f * kBins + b) + 1]);
      scale = std::max(scale, std::abs(want[b]));
      worst = std::max(worst, std::abs(v - want[b]));
    }
  }
  return worst / scale;
}

TEST_F(ClientFileAnalyzer, ARateOrStepOfZeroIsRefusedWithoutTheLibrary) {
  const std::vector<float> samples(1000, 0.1f);
  EXPECT_EQ(error_kind([&] { analyzer_.analyze(samples, 0); }), SdkErrorKind::AudioConfigUnsupported);
  EXPECT_EQ(error_kind([&] { analyzer_.analyze(samples, 16000, 0); }), SdkErrorKind::AudioConfigUnsupported);
  EXPECT_FALSE(analyzer_.collector().initialized());
  EXPECT_EQ(nuv_collector_buffer(analyzer_.collector().handle(), samples.data(), 160), NUV_ERROR_NOT_INITIALIZED);
  EXPECT_EQ(runner_->steps, 0u);
  // A rate the library refuses fails at the collector's initialise.
  EXPECT_EQ(error_kind([&] { analyzer_.analyze(samples, 7999); }), SdkErrorKind::AudioConfigUnsupported);
}

// Ten seconds at 16000 Hz, one second apart: six windows, each the spectra of its own
// samples only (the pair is reset before each).
TEST_F(ClientFileAnalyzer, EveryWindowIsAnalysedOnItsOwn) {
  const std::vector<float> signal = uniform_noise(160000, 1);
  runner_->scores[3] = 0.5f;
  const std::vector<NuvAnalysisResult> results = analyzer_.analyze(signal, 16000, 16000);
  ASSERT_EQ(results.size(), 6u);
  EXPECT_EQ(results[5].speaker_reverb, 0.5f);
  ASSERT_EQ(runner_->windows.size(), 6u);
  for (std::size_t w = 0; w < 6; ++w) {
    EXPECT_LT(window_error(runner_->windows[w], signal, w * 16000), 1e-5) << w;
  }
  EXPECT_TRUE(analyzer_.collector().initialized());
}

// A buffer shorter than a window: one window, the samples then zeros.
TEST_F(ClientFileAnalyzer, AShortBufferIsOneWindowPaddedWithZeros) {
  const std::vector<float> signal = uniform_noise(75000, 2);
  const std::vector<NuvAnalysisResult> results = analyzer_.analyze(signal, 16000);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_LT(window_error(runner_->windows[0], signal, 0), 1e-5);
  EXPECT_EQ(analyzer_.analyze({}, 16000).size(), 1u);
  EXPECT_EQ(runner_->windows[1], std::vector<float>(2 * kBins * kFrames, 0.0f));
}

TEST_F(ClientFileAnalyzer, AnyErrorEndsTheCallAndTheNextCallStartsAfresh) {
  const std::vector<float> signal = uniform_noise(80000 * 3, 3);
  runner_->fail_at_step = 2;
  EXPECT_EQ(error_kind([&] { analyzer_.analyze(signal, 16000); }), SdkErrorKind::Internal);
  EXPECT_EQ(runner_->steps, 2u);
  const auto results = analyzer_.analyze(signal, 16000);
  EXPECT_EQ(results.size(), 3u);
  EXPECT_LT(window_error(runner_->windows.back(), signal, 160000), 1e-5);
}

TEST(ClientAnalyzerPair, AModelOfAnotherKindIsRefused) {
  testing::ModelFiles files;
  const Model enhancement = files.default_model();
  EXPECT_EQ(error_kind([&] { create_analyzer_pair(enhancement); }), SdkErrorKind::ModelTypeUnsupported);
  EXPECT_EQ(error_kind([&] { FileAnalyzer::create(enhancement); }), SdkErrorKind::ModelTypeUnsupported);
}

TEST(ClientCollector, BufferBeforeInitialiseFailsWithoutTheLibraryAndAFailedInitialiseIsKept) {
  const auto decoded = nuv::testing::decoded_model(nuv::testing::analysis_metadata(48000, 960, 480, 4, 1));
  nuv::testing::ScriptedRunner* runner = nullptr;
  const auto pair = nuv::testing::scripted_analyzer_pair(*decoded, runner);
  Collector collector(pair.collector);
  Analyzer analyzer(pair.analyzer);
  std::vector<float> samples(480, 0.1f);
  EXPECT_EQ(error_kind([&] { collector.buffer(samples.data(), 480); }), SdkErrorKind::NotInitialized);
  collector.initialize(AudioConfig{48000, 480, false});
  collector.buffer(samples.data(), 480);
  EXPECT_EQ(error_kind([&] { collector.buffer(samples.data(), 479); }), SdkErrorKind::AudioConfigMismatch);
  EXPECT_EQ(error_kind([&] {
              collector.initialize(AudioConfig{48000, 0, false});
            }),
            SdkErrorKind::AudioConfigUnsupported);
  EXPECT_TRUE(collector.initialized());
  EXPECT_EQ(error_kind([&] { collector.buffer(samples.data(), 480); }), SdkErrorKind::NotInitialized);
  analyzer.reset();
  analyzer.terminate_session();
  EXPECT_EQ(analyzer.analyze().risk_score, 0.0f);
}

}  // namespace
}  // namespace nuv::client
