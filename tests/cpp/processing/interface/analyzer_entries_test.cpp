// The analyzer pair through its entries, around a scripted analysis runner that keeps the
// windows it is given: statuses, the window the analyzer hands the runner (silence,
// partial, virtual rate, after a reset), the seven scores, release order, real time and
// two threads.

#include <sys/resource.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "nuv.h"
#include "processing/core/analyzer_core.h"
#include "processing/model_files.h"
#include "processing/scripted_runner.h"
#include "processing/stft/reference_stft.h"
#include "support/allocation_counter.h"
#include "support/overlapping_loops.h"
#include "support/realtime_probe.h"
#include "support/sanitizers.h"
#include "support/seeded_signal.h"
#include "support/special_floats.h"

namespace {

using nuv::testing::ScriptedRunner;

constexpr std::size_t kBins = 481;  // a 48000 Hz model with FFT 960 and hop 480
constexpr std::size_t kFrames = 6;
constexpr std::size_t kWindowFloats = 2 * kBins * kFrames;
using nuv::testing::kNaN;

std::vector<float> noise(std::size_t n, unsigned seed) { return nuv::testing::uniform_signal(n, seed, 0.5f); }

// The model spectrum of every hop of `signal` at `rate` for the 48000 Hz model, from the
// definitions: frame k is the last N samples after hop k (zeros before the signal).
std::vector<std::vector<std::complex<double>>> reference_frames(const std::vector<float>& signal, std::size_t rate) {
  const std::size_t n = 960 * rate / 48000;
  const std::size_t hop = 480 * rate / 48000;
  const std::vector<double> window = nuv::test::reference_hann(n, n, false);
  std::vector<float> history(n, 0.0f);
  std::vector<std::vector<std::complex<double>>> frames;
  for (std::size_t start = 0; start + hop <= signal.size(); start += hop) {
    history.erase(history.begin(), history.begin() + static_cast<std::ptrdiff_t>(hop));
    history.insert(history.end(), signal.begin() + static_cast<std::ptrdiff_t>(start),
                   signal.begin() + static_cast<std::ptrdiff_t>(start + hop));
    frames.push_back(nuv::test::reference_model_spectrum(history, window, 960, kBins));
  }
  return frames;
}

// Frame f of a window as the runner got it (interleaved floats).
std::complex<double> bin_of(const std::vector<float>& window, std::size_t frame, std::size_t bin) {
  const std::size_t i = 2 * (frame * kBins + bin);
  return {window[i], window[i + 1]};
}

// Largest distance of window frames [0, expected.size()) from the reference, relative to
// the reference's largest magnitude; NaN counts as infinitely far.
double frames_error(const std::vector<float>& window, const std::vector<std::vector<std::complex<double>>>& expected) {
  double scale = 0.0, worst = 0.0;
  for (const auto& frame : expected) {
    for (const auto& v : frame) scale = std::max(scale, std::abs(v));
  }
  for (std::size_t f = 0; f < expected.size(); ++f) {
    for (std::size_t b = 0; b < kBins; ++b) {
      const double error = std::abs(bin_of(window, f, b) - expected[f][b]);
      worst = std::isnan(error) ? INFINITY : std::max(worst, error);
    }
  }
  return worst / scale;
}

bool frames_are_zero(const std::vector<float>& window, std::size_t from_frame) {
  return std::all_of(window.begin() + static_cast<std::ptrdiff_t>(2 * kBins * from_frame), window.end(),
                     [](float v) { return v == 0.0f; });
}

class AnalyzerEntries : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto pair = nuv::testing::scripted_analyzer_pair(*model_, runner_);
    collector_ = pair.collector;
    analyzer_ = pair.analyzer;
  }
  void TearDown() override {
    nuv_collector_destroy(collector_);
    nuv_analyzer_destroy(analyzer_);
  }

  // Buffers `signal` in blocks of `block` samples.
  void buffer(const std::vector<float>& signal, std::size_t block) {
    for (std::size_t start = 0; start < signal.size(); start += block) {
      ASSERT_EQ(nuv_collector_buffer(collector_, signal.data() + start, std::min(block, signal.size() - start)),
                NUV_OK);
    }
  }
  // The window the runner is given by one analysis.
  std::vector<float> analysed_window() {
    NuvAnalysisResult result;
    EXPECT_EQ(nuv_analyzer_analyze(analyzer_, &result), NUV_OK);
    return runner_->windows.empty() ? std::vector<float>() : runner_->windows.back();
  }

  std::unique_ptr<nuv::DecodedModel> model_ =
      nuv::testing::decoded_model(nuv::testing::analysis_metadata(48000, 960, 480, kFrames, 1));
  ScriptedRunner* runner_ = nullptr;
  NuvCollector* collector_ = nullptr;
  NuvAnalyzer* analyzer_ = nullptr;
};

TEST_F(AnalyzerEntries, EveryEntryAnswersWithItsStatus) {
  // Creation: null arguments, and models that are not analysis models or have no runner;
  // the handles stay unwritten.
  nuv::testing::LoadedModel no_runner(nuv::testing::passthrough_model(nuv::testing::analysis_metadata_bytes()));
  nuv::testing::LoadedModel enhancement(nuv::testing::default_model());
  nuv::testing::LoadedModel detector(nuv::testing::passthrough_model(nuv::testing::vad_metadata_bytes()));
  ASSERT_EQ(no_runner.status(), NUV_OK);
  auto* const untouched_c = reinterpret_cast<NuvCollector*>(0x10);
  auto* const untouched_a = reinterpret_cast<NuvAnalyzer*>(0x20);
  struct Creation {
    const char* name;
    bool null_collector, null_analyzer;
    const NuvModel* model;
    NuvErrorCode status;
  };
  for (const Creation& c :
       std::vector<Creation>{{"null collector out", true, false, enhancement.get(), 1},
                             {"null analyzer out", false, true, enhancement.get(), 1},
                             {"null model", false, false, nullptr, 1},
                             {"analysis model without a runner", false, false, no_runner.get(), 105},
                             {"enhancement model", false, false, enhancement.get(), 105},
                             {"voice-activity model", false, false, detector.get(), 105}}) {
    NuvCollector* c_out = untouched_c;
    NuvAnalyzer* a_out = untouched_a;
    EXPECT_EQ(
        nuv_analyzer_pair_create(c.null_collector ? nullptr : &c_out, c.null_analyzer ? nullptr : &a_out, c.model),
        c.status)
        << c.name;
    EXPECT_EQ(c_out, untouched_c) << c.name;
    EXPECT_EQ(a_out, untouched_a) << c.name;
  }

  std::vector<float> block(480, 0.25f);
  NuvAnalysisResult result;
  EXPECT_EQ(nuv_collector_buffer(collector_, block.data(), 480), 3u);  // before initialise
  struct Initialisation {
    std::uint32_t rate;
    std::size_t block;
    bool variable;
    NuvErrorCode status;
  };
  for (const Initialisation& c : std::vector<Initialisation>{{7999, 480, false, 4},
                                                             {192001, 480, false, 4},
                                                             {48000, 0, false, 4},
                                                             {48000, std::size_t{1} << 62, false, 4},
                                                             {48000, SIZE_MAX, false, 4},
                                                             {48000, SIZE_MAX, true, 4},
                                                             {8000, 80, false, 0},
                                                             {192000, 1920, true, 0}}) {
    EXPECT_EQ(nuv_collector_initialize(collector_, c.rate, c.block, c.variable), c.status)
        << c.rate << " " << c.block << " " << c.variable;
    // A failed initialise leaves the collector not initialised.
    if (c.status != 0) {
      EXPECT_EQ(nuv_collector_buffer(collector_, block.data(), 0), 3u);
    }
  }
  EXPECT_EQ(nuv_collector_initialize(nullptr, 48000, 480, false), 1u);

  ASSERT_EQ(nuv_collector_initialize(collector_, 48000, 480, false), NUV_OK);
  EXPECT_EQ(nuv_collector_buffer(nullptr, block.data(), 480), 1u);
  EXPECT_EQ(nuv_collector_buffer(collector_, nullptr, 480), 1u);
  EXPECT_EQ(nuv_collector_buffer(collector_, block.data(), 479), 5u);
  EXPECT_EQ(nuv_collector_buffer(collector_, block.data(), 0), 5u);
  EXPECT_EQ(nuv_collector_buffer(collector_, block.data(), 480), 0u);
  ASSERT_EQ(nuv_collector_initialize(collector_, 48000, 480, true), NUV_OK);
  EXPECT_EQ(nuv_collector_buffer(collector_, block.data(), 0), 0u);
  EXPECT_EQ(nuv_collector_buffer(collector_, block.data(), 200), 0u);
  block.resize(481);
  EXPECT_EQ(nuv_collector_buffer(collector_, block.data(), 481), 5u);

  EXPECT_EQ(nuv_analyzer_analyze(nullptr, &result), 1u);
  EXPECT_EQ(nuv_analyzer_analyze(analyzer_, nullptr), 1u);
  EXPECT_EQ(nuv_analyzer_analyze(analyzer_, &result), 0u);
  EXPECT_EQ(nuv_analyzer_reset(nullptr), 1u);
  EXPECT_EQ(nuv_analyzer_reset(analyzer_), 0u);
  EXPECT_EQ(nuv_analyzer_terminate_session(nullptr), 1u);
  EXPECT_EQ(nuv_analyzer_terminate_session(analyzer_), 0u);
  EXPECT_EQ(nuv_analyzer_terminate_session(analyzer_), 0u);
  nuv_collector_destroy(nullptr);
  nuv_analyzer_destroy(nullptr);
}

// A failing runner is status 7 and leaves the result record alone.
TEST_F(AnalyzerEntries, ARunnerFailureIsInternalAndWritesNoResult) {
  runner_->fail_at_step = 1;
  NuvAnalysisResult result{9, 9, 9, 9, 9, 9, 9};
  EXPECT_EQ(nuv_analyzer_analyze(analyzer_, &result), 7u);
  EXPECT_EQ(result.risk_score, 9.0f);
  EXPECT_EQ(result.packet_loss, 9.0f);
}

TEST_F(AnalyzerEntries, AnalysisRightAfterCreationRunsOnZeros) {
  runner_->scores = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 1.0f};
  NuvAnalysisResult result;
  ASSERT_EQ(nuv_analyzer_analyze(analyzer_, &result), NUV_OK);
  ASSERT_EQ(runner_->windows.size(), 1u);
  EXPECT_EQ(runner_->windows[0], std::vector<float>(kWindowFloats, 0.0f));
  EXPECT_EQ(result.speaker_reverb, 0.4f);
  // An initialise publishes the empty window as well.
  ASSERT_EQ(nuv_collector_initialize(collector_, 48000, 480, false), NUV_OK);
  EXPECT_EQ(analysed_window(), std::vector<float>(kWindowFloats, 0.0f));
}

TEST_F(AnalyzerEntries, APartialWindowHoldsItsFramesThenZerosAndAFullOneTheNewestFrames) {
  ASSERT_EQ(nuv_collector_initialize(collector_, 48000, 320, true), NUV_OK);
  const std::vector<float> signal = noise(480 * 10, 1);
  const auto expected = reference_frames(signal, 48000);

  // Three hops, in blocks that do not line up with them.
  buffer(std::vector<float>(signal.begin(), signal.begin() + 3 * 480), 320);
  std::vector<float> window = analysed_window();
  ASSERT_EQ(window.size(), kWindowFloats);
  EXPECT_LT(frames_error(window, {expected.begin(), expected.begin() + 3}), 1e-5);
  EXPECT_TRUE(frames_are_zero(window, 3));

  // Ten hops: the newest six, oldest first.
  buffer(std::vector<float>(signal.begin() + 3 * 480, signal.end()), 320);
  window = analysed_window();
  EXPECT_LT(frames_error(window, {expected.begin() + 4, expected.end()}), 1e-5);
}

// At 16000 Hz the 48000 Hz model's bins are the 161 bins of a 320-point transform, scaled
// by 960 / 320, and zeros above.
TEST_F(AnalyzerEntries, AtAVirtualRateTheWindowHoldsTheScaledFirstBinsAndZerosAbove) {
  ASSERT_EQ(nuv_collector_initialize(collector_, 16000, 160, false), NUV_OK);
  const std::vector<float> signal = noise(160 * 4, 2);
  buffer(signal, 160);
  const std::vector<float> window = analysed_window();
  const auto expected = reference_frames(signal, 16000);
  ASSERT_EQ(expected.size(), 4u);
  for (const auto& frame : expected) {
    for (std::size_t b = 161; b < kBins; ++b) ASSERT_EQ(frame[b], 0.0);
  }
  EXPECT_LT(frames_error(window, expected), 1e-5);
  for (std::size_t f = 0; f < kFrames; ++f) {
    for (std::size_t b = 161; b < kBins; ++b) ASSERT_EQ(bin_of(window, f, b), 0.0) << f << " " << b;
  }
}

TEST_F(AnalyzerEntries, AfterAResetRequestSilenceIsAnalysedUntilTheCollectorsNextCall) {
  ASSERT_EQ(nuv_collector_initialize(collector_, 48000, 480, false), NUV_OK);
  const std::vector<float> signal = noise(480 * 4, 3);
  buffer(std::vector<float>(signal.begin(), signal.begin() + 3 * 480), 480);
  ASSERT_FALSE(frames_are_zero(analysed_window(), 0));

  ASSERT_EQ(nuv_analyzer_reset(analyzer_), NUV_OK);
  EXPECT_EQ(analysed_window(), std::vector<float>(kWindowFloats, 0.0f));
  EXPECT_EQ(analysed_window(), std::vector<float>(kWindowFloats, 0.0f));

  // The next call starts an empty window with no transform history: its one frame is that
  // of the hop after silence.
  const std::vector<float> last(signal.begin() + 3 * 480, signal.end());
  buffer(last, 480);
  const std::vector<float> window = analysed_window();
  EXPECT_LT(frames_error(window, reference_frames(last, 48000)), 1e-5);
  EXPECT_TRUE(frames_are_zero(window, 1));
  EXPECT_EQ(runner_->resets, 0u);  // the pair never resets its runner
}

TEST(AnalysisResult, RiskWeightsAndTheInterferingSpeechRule) {
  using nuv::processing::analysis_result_from_scores;
  const nuv::AnalysisScores r{0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f, 0.7f, 0.8f, 0.9f, 0.05f};
  struct WeightCase {
    std::array<float, 3> weights;
    float risk;
  };
  for (const WeightCase& c : std::vector<WeightCase>{{{0, 0, 1}, 0.2f}, {{1, 0, 0}, 0.3f}, {{0, 1, 0}, 0.1f}}) {
    EXPECT_EQ(analysis_result_from_scores(r, c.weights).risk_score, c.risk);
  }
  const NuvAnalysisResult mapped = analysis_result_from_scores(r, {0, 0, 1});
  EXPECT_EQ(mapped.speaker_reverb, 0.4f);
  EXPECT_EQ(mapped.speaker_loudness, 0.5f);
  EXPECT_EQ(mapped.noise, 0.6f);
  EXPECT_EQ(mapped.interfering_speech, 0.8f);
  EXPECT_EQ(mapped.codec_degradation, 0.9f);
  EXPECT_EQ(mapped.packet_loss, 0.05f);

  struct SpeechCase {
    float r6, r7, expected;
  };
  for (const SpeechCase& c : std::vector<SpeechCase>{{kNaN, 0.3f, 0.3f}, {0.3f, kNaN, 0.3f}, {0.7f, 0.2f, 0.7f}}) {
    nuv::AnalysisScores s = r;
    s[6] = c.r6;
    s[7] = c.r7;
    EXPECT_EQ(analysis_result_from_scores(s, {1, 1, 1}).interfering_speech, c.expected) << c.r6 << " " << c.r7;
  }
  nuv::AnalysisScores both = r;
  both[6] = both[7] = kNaN;
  EXPECT_TRUE(std::isnan(analysis_result_from_scores(both, {1, 1, 1}).interfering_speech));
}

// The model's risk weights reach the entry's result: (0, 0, 1) makes the risk score r1.
TEST(AnalyzerEntriesWeights, TheModelsWeightsGiveTheRiskScore) {
  const auto model =
      nuv::testing::decoded_model(nuv::testing::analysis_metadata(16000, 512, 160, 4, 4, {0.0f, 0.0f, 1.0f}));
  ScriptedRunner* runner = nullptr;
  const auto pair = nuv::testing::scripted_analyzer_pair(*model, runner);
  runner->scores = {0.1f, 0.25f, 0.5f, 0, 0, 0, kNaN, 0.3f, 0, 0};
  NuvAnalysisResult result;
  ASSERT_EQ(nuv_analyzer_analyze(pair.analyzer, &result), NUV_OK);
  EXPECT_EQ(result.risk_score, 0.25f);
  EXPECT_EQ(result.interfering_speech, 0.3f);
  ASSERT_EQ(runner->windows.size(), 1u);
  EXPECT_EQ(runner->windows[0].size(), 2u * 257u * 4u);
  nuv_collector_destroy(pair.collector);
  nuv_analyzer_destroy(pair.analyzer);
}

// A window shorter than the model's fewest frames cannot be analysed: 7.
TEST(AnalyzerEntriesWindowChecks, FramesOutsideTheModelsRangeAreInternal) {
  const auto model = nuv::testing::decoded_model(nuv::testing::analysis_metadata(16000, 512, 160, 4, 5));
  ScriptedRunner* runner = nullptr;
  const auto pair = nuv::testing::scripted_analyzer_pair(*model, runner);
  NuvAnalysisResult result;
  EXPECT_EQ(nuv_analyzer_analyze(pair.analyzer, &result), 7u);
  EXPECT_EQ(runner->steps, 0u);
  nuv_collector_destroy(pair.collector);
  nuv_analyzer_destroy(pair.analyzer);
}

TEST_F(AnalyzerEntries, EitherHalfMayBeReleasedFirst) {
  ASSERT_EQ(nuv_collector_initialize(collector_, 48000, 480, false), NUV_OK);
  const std::vector<float> signal = noise(480 * 8, 4);

  // Analyzer first: the collector keeps publishing into the window it now owns alone.
  nuv_analyzer_destroy(analyzer_);
  analyzer_ = nullptr;
  buffer(signal, 480);
  nuv_collector_destroy(collector_);
  collector_ = nullptr;

  // Collector first: the analyzer keeps analysing the last published window.
  const auto pair = nuv::testing::scripted_analyzer_pair(*model_, runner_);
  ASSERT_EQ(nuv_collector_initialize(pair.collector, 48000, 480, false), NUV_OK);
  ASSERT_EQ(nuv_collector_buffer(pair.collector, signal.data(), 480), NUV_OK);
  nuv_collector_destroy(pair.collector);
  NuvAnalysisResult result;
  EXPECT_EQ(nuv_analyzer_analyze(pair.analyzer, &result), NUV_OK);
  EXPECT_FALSE(frames_are_zero(runner_->windows.back(), 0));
  EXPECT_TRUE(frames_are_zero(runner_->windows.back(), 1));
  EXPECT_EQ(nuv_analyzer_reset(pair.analyzer), NUV_OK);
  EXPECT_EQ(nuv_analyzer_analyze(pair.analyzer, &result), NUV_OK);
  nuv_analyzer_destroy(pair.analyzer);
}

TEST_F(AnalyzerEntries, BufferingAllocatesLocksAndWaitsOnNothing) {
  if (!nuv::testing::RealtimeProbe::available()) GTEST_SKIP() << "the probe counts nothing under ThreadSanitizer";
  ASSERT_EQ(nuv_collector_initialize(collector_, 16000, 100, true), NUV_OK);
  const std::vector<float> audio = noise(100, 5);
  std::mt19937 rng(6);
  ASSERT_EQ(nuv_collector_buffer(collector_, audio.data(), 100), NUV_OK);  // warm-up
  const nuv::testing::AllocationScope scope;
  const nuv::testing::RealtimeProbe probe;
  for (int i = 0; i < 400; ++i) {
    ASSERT_EQ(nuv_collector_buffer(collector_, audio.data(), rng() % 101), NUV_OK);
    if (i % 50 == 0) nuv_analyzer_reset(analyzer_);  // the reset path runs on the next call
  }
  EXPECT_EQ(scope.allocations(), 0u);
  EXPECT_EQ(probe.allocations(), 0u);
  EXPECT_EQ(probe.mutex_locks(), 0u);
}

// In a forked child: exits with 0 when initialising with `block` under a 4 GiB address
// space is status 4.
[[maybe_unused]] void initialize_under_a_memory_limit(NuvCollector* collector, std::size_t block) {
  const rlimit limit{std::size_t{4} << 30, std::size_t{4} << 30};
  if (setrlimit(RLIMIT_AS, &limit) != 0) std::exit(2);
  const NuvErrorCode status = nuv_collector_initialize(collector, 48000, block, false);
  std::exit(status == NUV_ERROR_AUDIO_CONFIG_UNSUPPORTED ? 0 : 1);
}

// A block size whose buffers cannot be allocated (here under an address-space limit, so
// the outcome does not depend on the machine) is an unsupported configuration.
TEST_F(AnalyzerEntries, ABlockSizeWhoseBuffersCannotBeHadIsUnsupported) {
#if defined(NUV_TEST_ADDRESS_SANITIZER) || defined(NUV_TEST_THREAD_SANITIZER)
  GTEST_SKIP() << "the sanitizers' allocators abort on such requests instead of failing them";
#else
  EXPECT_EXIT(initialize_under_a_memory_limit(collector_, std::size_t{1} << 40), ::testing::ExitedWithCode(0), "");
#endif
}

// The collector on one thread and the analyzer on another, each going on until the other
// has done its share (3,000 blocks buffered, 300 analyses), so the two surely overlap: every
// window the runner gets is whole (its frames first, then only zero frames), also across
// reset requests. Bounded in time; run under ThreadSanitizer in the Concurrent subset.
TEST(AnalyzerPairConcurrent, CollectorAndAnalyzerRunOnTwoThreads) {
  const auto model = nuv::testing::decoded_model(nuv::testing::analysis_metadata(16000, 256, 128, 8, 1));
  ScriptedRunner* runner = nullptr;
  const auto pair = nuv::testing::scripted_analyzer_pair(*model, runner);
  constexpr std::size_t bins = 129;
  std::atomic<std::size_t> torn{0};
  std::atomic<std::size_t> wrong_length{0};
  runner->inspect = [&](std::span<const float> window) {
    if (window.size() != 2 * bins * 8) ++wrong_length;
    bool zero_seen = false;
    for (std::size_t f = 0; f < 8; ++f) {
      const auto frame = window.subspan(2 * bins * f, 2 * bins);
      const bool zero = std::all_of(frame.begin(), frame.end(), [](float v) { return v == 0.0f; });
      if (zero_seen && !zero) ++torn;
      zero_seen = zero_seen || zero;
    }
  };
  ASSERT_EQ(nuv_collector_initialize(pair.collector, 16000, 128, false), NUV_OK);

  const std::vector<float> audio = noise(128, 7);
  const auto outcome = nuv::testing::run_overlapping({
      {[&](std::size_t) {
         const NuvErrorCode status = nuv_collector_buffer(pair.collector, audio.data(), 128);
         EXPECT_EQ(status, NUV_OK);
         return status == NUV_OK;
       },
       3000},
      {[&](std::size_t i) {
         NuvAnalysisResult result;
         const NuvErrorCode status = nuv_analyzer_analyze(pair.analyzer, &result);
         EXPECT_EQ(status, NUV_OK);
         if (i % 7 == 0) {
           EXPECT_EQ(nuv_analyzer_reset(pair.analyzer), NUV_OK);
         }
         return status == NUV_OK && torn.load() == 0 && wrong_length.load() == 0;
       },
       300},
  });

  EXPECT_TRUE(outcome.complete()) << outcome.describe();
  EXPECT_EQ(runner->steps, outcome.rounds[1]);  // one run of the network per analysis
  EXPECT_EQ(torn.load(), 0u);
  EXPECT_EQ(wrong_length.load(), 0u);
  nuv_collector_destroy(pair.collector);
  nuv_analyzer_destroy(pair.analyzer);
}

}  // namespace

#include "support/dfn_model_files.h"

namespace {

// Real analysis networks end to end: silence right after creation, streamed noise, and the
// same window analysed twice giving the same scores; the pair keeps working once the model
// handle is gone.
TEST(AnalyzerEntriesWithAnalysisModels, AnalyseStreamedAudioEndToEnd) {
  for (const char* preset : {"tiny_sorvant", "tiny_unet"}) {
    nuv::testing::LoadedModel model(nuv::testing::read_file(nuv::testing::fixture_preset_path("analysis", preset)));
    ASSERT_EQ(model.status(), NUV_OK) << preset;
    NuvCollector* collector = nullptr;
    NuvAnalyzer* analyzer = nullptr;
    ASSERT_EQ(nuv_analyzer_pair_create(&collector, &analyzer, model.get()), NUV_OK) << preset;
    nuv_model_destroy(model.release());

    NuvAnalysisResult silence, first, second;
    ASSERT_EQ(nuv_analyzer_analyze(analyzer, &silence), NUV_OK);
    ASSERT_EQ(nuv_collector_initialize(collector, 48000, 48, false), NUV_OK);
    const std::vector<float> audio = noise(48 * 30, 8);
    for (std::size_t start = 0; start < audio.size(); start += 48) {
      ASSERT_EQ(nuv_collector_buffer(collector, audio.data() + start, 48), NUV_OK);
    }
    ASSERT_EQ(nuv_analyzer_analyze(analyzer, &first), NUV_OK);
    ASSERT_EQ(nuv_analyzer_analyze(analyzer, &second), NUV_OK);
    const float* a = &first.risk_score;
    const float* b = &second.risk_score;
    const float* s = &silence.risk_score;
    bool moved = false;
    for (int i = 0; i < 7; ++i) {
      EXPECT_TRUE(std::isfinite(a[i])) << preset << " " << i;
      EXPECT_EQ(a[i], b[i]) << preset << " " << i;
      moved = moved || a[i] != s[i];
    }
    EXPECT_TRUE(moved) << preset;
    nuv_analyzer_destroy(analyzer);
    nuv_collector_destroy(collector);
  }
}

}  // namespace
