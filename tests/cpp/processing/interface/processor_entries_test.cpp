#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "nuv.h"
#include "processing/model_files.h"

namespace {

using nuv::testing::LoadedModel;

// A processor made from a model and initialised, destroyed with the object.
class Processor {
 public:
  Processor(const NuvModel* model, uint32_t rate, size_t block, bool variable) {
    if (nuv_processor_create(&processor_, model, nullptr) != NUV_OK) return;
    initialize(rate, block, variable);
    nuv_processor_context_create(&context_, processor_);
  }
  ~Processor() {
    nuv_processor_context_destroy(context_);
    nuv_processor_destroy(processor_);
  }
  NuvErrorCode initialize(uint32_t rate, size_t block, bool variable) {
    return status_ = nuv_processor_initialize(processor_, rate, block, variable);
  }
  size_t delay() const {
    size_t d = 0;
    nuv_processor_context_get_audio_delay(context_, &d);
    return d;
  }
  // Feeds `input` in blocks of `lengths` (repeating) and returns the output.
  std::vector<float> run(const std::vector<float>& input, const std::vector<size_t>& lengths) {
    std::vector<float> out(input);
    size_t position = 0;
    for (size_t i = 0; position < out.size(); ++i) {
      const size_t n = std::min(lengths[i % lengths.size()], out.size() - position);
      EXPECT_EQ(nuv_processor_process(processor_, out.data() + position, n), NUV_OK);
      position += n;
    }
    return out;
  }

  NuvProcessor* processor_ = nullptr;
  NuvProcessorContext* context_ = nullptr;
  NuvErrorCode status_ = NUV_OK;
};

std::vector<float> white_noise(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> normal(0.0, 0.1);
  std::vector<float> x(n);
  for (float& v : x) v = static_cast<float>(normal(rng));
  return x;
}

// Noise of 0.1 rms made of 64 sinusoids below `limit` Hz, faded in over 4096 samples so
// that its onset is band-limited too.
std::vector<float> band_limited_noise(size_t n, uint32_t rate, double limit, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> frequency(20.0, limit), phase(0.0, 2.0 * std::numbers::pi);
  constexpr int kTones = 64;
  const double amplitude = 0.1 * std::sqrt(2.0 / kTones);
  std::vector<double> sum(n, 0.0);
  for (int k = 0; k < kTones; ++k) {
    const double w = 2.0 * std::numbers::pi * frequency(rng) / rate, p = phase(rng);
    for (size_t i = 0; i < n; ++i) sum[i] += amplitude * std::sin(w * static_cast<double>(i) + p);
  }
  constexpr size_t kFade = 4096;
  for (size_t i = 0; i < std::min(n, kFade); ++i) {
    sum[i] *= 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / kFade);
  }
  return std::vector<float>(sum.begin(), sum.end());
}

// The input delayed by d samples.
std::vector<float> delayed(const std::vector<float>& x, size_t d) {
  std::vector<float> y(x.size(), 0.0f);
  for (size_t i = d; i < x.size(); ++i) y[i] = x[i - d];
  return y;
}

enum class Model { Default, Enhancement };
enum class BlockSize { One, Seven, HopLess1, Hop, HopPlus1, TwoHopsPlus3, Size1024 };

size_t block_size(BlockSize b, size_t hop) {
  switch (b) {
    case BlockSize::One:
      return 1;
    case BlockSize::Seven:
      return 7;
    case BlockSize::HopLess1:
      return hop - 1;
    case BlockSize::Hop:
      return hop;
    case BlockSize::HopPlus1:
      return hop + 1;
    case BlockSize::TwoHopsPlus3:
      return 2 * hop + 3;
    case BlockSize::Size1024:
      return 1024;
  }
  return 0;
}

class PassthroughDelay : public ::testing::TestWithParam<std::tuple<Model, uint32_t, BlockSize, bool>> {};

// A Passthrough model returns its input delayed by exactly the published delay, at every
// rate and block size, with fixed blocks and with variable blocks of random lengths.
TEST_P(PassthroughDelay, OutputIsTheInputDelayedByThePublishedDelay) {
  const auto [which, rate, block_kind, variable] = GetParam();
  LoadedModel model(which == Model::Default ? nuv::testing::default_model() : nuv::testing::enhancement_model());
  ASSERT_EQ(model.status(), NUV_OK);
  uint32_t native = 0;
  size_t hop = 0;
  ASSERT_EQ(nuv_model_get_optimal_sample_rate(model.get(), &native), NUV_OK);
  ASSERT_EQ(nuv_model_get_optimal_block_size(model.get(), rate, &hop), NUV_OK);
  const size_t block = block_size(block_kind, hop);

  Processor processor(model.get(), rate, block, variable);
  ASSERT_EQ(processor.status_, NUV_OK);
  const size_t delay = processor.delay();
  const size_t wanted = delay + 6 * hop + 8192;
  const size_t length = (wanted + block - 1) / block * block;  // whole blocks for fixed sizes
  // Above the native rate the model's bins end at the native Nyquist frequency.
  const std::vector<float> input =
      rate <= native ? white_noise(length, rate) : band_limited_noise(length, rate, 0.35 * native, rate);

  std::vector<size_t> lengths{block};
  if (variable) {
    std::mt19937 rng(static_cast<unsigned>(block));
    lengths.clear();
    for (int i = 0; i < 997; ++i) lengths.push_back(rng() % (block + 1));
  }
  const std::vector<float> output = processor.run(input, lengths);
  const std::vector<float> expected = delayed(input, delay);
  double worst = 0.0;
  size_t worst_at = 0;
  for (size_t i = 0; i < output.size(); ++i) {
    ASSERT_TRUE(std::isfinite(output[i])) << i;
    const double error = std::fabs(static_cast<double>(output[i]) - expected[i]);
    if (error > worst) worst = error, worst_at = i;
  }
  EXPECT_LE(worst, 1e-6) << "at sample " << worst_at << " of " << output.size() << ", delay " << delay;
}

std::string case_name(const ::testing::TestParamInfo<PassthroughDelay::ParamType>& info) {
  const char* blocks[] = {"1", "7", "HopLess1", "Hop", "HopPlus1", "TwoHopsPlus3", "1024"};
  return std::string(std::get<0>(info.param) == Model::Default ? "Default" : "Enhancement") + "_" +
         std::to_string(std::get<1>(info.param)) + "_" + blocks[static_cast<int>(std::get<2>(info.param))] +
         (std::get<3>(info.param) ? "_Variable" : "_Fixed");
}

INSTANTIATE_TEST_SUITE_P(RatesAndBlocks, PassthroughDelay,
                         ::testing::Combine(::testing::Values(Model::Default, Model::Enhancement),
                                            ::testing::Values(8000u, 16000u, 22050u, 44100u, 48000u, 96000u),
                                            ::testing::Values(BlockSize::One, BlockSize::Seven, BlockSize::HopLess1,
                                                              BlockSize::Hop, BlockSize::HopPlus1,
                                                              BlockSize::TwoHopsPlus3, BlockSize::Size1024),
                                            ::testing::Bool()),
                         case_name);

// Bypass, and level 0, take the delay-line road: the delayed input bit for bit.
TEST(ProcessorEntries, BypassAndLevelZeroGiveTheDelayedInputExactly) {
  LoadedModel model(nuv::testing::enhancement_model());
  const std::vector<float> input = white_noise(44100, 9);
  for (uint32_t parameter : {NUV_PROCESSOR_PARAMETER_BYPASS, NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL}) {
    Processor processor(model.get(), 44100, 441, true);
    ASSERT_EQ(nuv_processor_context_set_parameter(processor.context_, parameter,
                                                  parameter == NUV_PROCESSOR_PARAMETER_BYPASS ? 1.0f : 0.0f),
              NUV_OK);
    const std::vector<float> output = processor.run(input, {441, 17, 0, 300});
    EXPECT_EQ(output, delayed(input, processor.delay())) << parameter;
  }
}

// After a reset request, and after a second initialise, the output equals a fresh
// processor's bit for bit.
TEST(ProcessorEntries, ResetAndReinitialiseMatchAFreshProcessor) {
  LoadedModel model(nuv::testing::enhancement_model());
  const std::vector<float> history = white_noise(20000, 1);
  const std::vector<float> input = white_noise(30000, 2);
  const std::vector<size_t> lengths{441, 13, 200, 441};

  Processor fresh(model.get(), 44100, 441, true);
  const std::vector<float> expected = fresh.run(input, lengths);

  Processor reset(model.get(), 44100, 441, true);
  reset.run(history, {100, 441, 7});
  ASSERT_EQ(nuv_processor_context_reset(reset.context_), NUV_OK);
  EXPECT_EQ(reset.run(input, lengths), expected);

  Processor reinitialised(model.get(), 16000, 160, false);
  reinitialised.run(history, {160});
  ASSERT_EQ(reinitialised.initialize(44100, 441, true), NUV_OK);
  EXPECT_EQ(reinitialised.run(input, lengths), expected);
}

// The processor keeps its model loaded; its contexts keep the last delay after it is gone.
TEST(ProcessorEntries, HandlesMayBeReleasedInAnyOrder) {
  LoadedModel model(nuv::testing::default_model());
  NuvProcessor* processor = nullptr;
  ASSERT_EQ(nuv_processor_create(&processor, model.get(), nullptr), NUV_OK);
  nuv_model_destroy(model.release());
  NuvProcessorContext* context = nullptr;
  ASSERT_EQ(nuv_processor_context_create(&context, processor), NUV_OK);
  size_t delay = 0;
  ASSERT_EQ(nuv_processor_context_get_audio_delay(context, &delay), NUV_OK);
  EXPECT_EQ(delay, 480u);  // at the native rate before initialise
  ASSERT_EQ(nuv_processor_initialize(processor, 16000, 100, false), NUV_OK);
  std::vector<float> block(100, 0.1f);
  EXPECT_EQ(nuv_processor_process(processor, block.data(), block.size()), NUV_OK);
  nuv_processor_destroy(processor);
  ASSERT_EQ(nuv_processor_context_get_audio_delay(context, &delay), NUV_OK);
  EXPECT_EQ(delay, 140u + 320u - 160u);  // latency 160 - gcd(100, 160)
  nuv_processor_context_destroy(context);
}

TEST(ProcessorEntries, ParametersAreReadAsSet) {
  LoadedModel model(
      nuv::testing::passthrough_model(nuv::testing::enhancement_metadata_bytes(16000, 512, 400, 128, 2, 0.8f, 0.5f)));
  Processor processor(model.get(), 16000, 128, false);
  float value = 0.0f;
  ASSERT_EQ(nuv_processor_context_get_parameter(processor.context_, NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL, &value),
            NUV_OK);
  EXPECT_EQ(value, 0.8f);  // the model's default level
  ASSERT_EQ(nuv_processor_context_set_parameter(processor.context_, NUV_PROCESSOR_PARAMETER_BYPASS, 0.3f), NUV_OK);
  ASSERT_EQ(nuv_processor_context_get_parameter(processor.context_, NUV_PROCESSOR_PARAMETER_BYPASS, &value), NUV_OK);
  EXPECT_EQ(value, 1.0f);
  ASSERT_EQ(nuv_processor_context_set_parameter(processor.context_, 7, 0.0f), NUV_OK);  // any other id: bypass
  ASSERT_EQ(nuv_processor_context_get_parameter(processor.context_, 9, &value), NUV_OK);
  EXPECT_EQ(value, 0.0f);
  ASSERT_EQ(nuv_processor_context_set_parameter(processor.context_, NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL, 1.0f),
            NUV_OK);
  ASSERT_EQ(nuv_processor_context_get_parameter(processor.context_, NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL, &value),
            NUV_OK);
  EXPECT_EQ(value, 1.0f);
}

}  // namespace

#include "support/allocation_counter.h"

namespace {

TEST(ProcessorEntries, ProcessingAllocatesNothingAfterInitialise) {
  for (const auto& bytes : {nuv::testing::default_model(), nuv::testing::enhancement_model()}) {
    LoadedModel model(bytes);
    Processor processor(model.get(), 44100, 441, true);
    std::vector<float> audio = white_noise(441, 4);
    std::mt19937 rng(5);
    nuv::testing::AllocationScope scope;
    for (int i = 0; i < 400; ++i) {
      ASSERT_EQ(nuv_processor_process(processor.processor_, audio.data(), rng() % 442), NUV_OK);
      nuv_processor_context_set_parameter(processor.context_, NUV_PROCESSOR_PARAMETER_BYPASS,
                                          i % 100 < 20 ? 1.0f : 0.0f);
      nuv_processor_context_set_parameter(processor.context_, NUV_PROCESSOR_PARAMETER_ENHANCEMENT_LEVEL,
                                          (i % 11) / 10.0f);
      if (i % 70 == 0) nuv_processor_context_reset(processor.context_);
    }
    EXPECT_EQ(scope.allocations(), 0u);
  }
}

}  // namespace

#include "processing/interface/processor_handle.h"
#include "support/dfn_model_files.h"

namespace {

// The enhancers of the fixture tool's tiny models: a Dfn (48000 Hz, FFT 32, hop 16, one
// frame of look-ahead) and a FastEnhancer (16000 Hz, FFT 32, hop 16, one frame of
// look-ahead).
std::vector<std::vector<std::byte>> enhancer_files() {
  return {nuv::testing::dfn_preset_file("tiny_vad"),
          nuv::testing::read_file(nuv::testing::fast_enhancer_preset_path("tiny_lookahead"))};
}

// An enhancer enhances at its native rate and at virtual rates, with fixed and variable
// blocks; its output is finite and not the delayed input.
TEST(ProcessorEntries, AnEnhancerModelEnhancesAtEveryRateAndBlockSize) {
  for (const auto& file : enhancer_files()) {
    LoadedModel model(file);
    ASSERT_EQ(model.status(), NUV_OK);
    for (const uint32_t rate : {48000u, 16000u, 44100u}) {
      const size_t block = rate / 1000;  // 1 ms
      const std::vector<float> input = band_limited_noise(150 * block, rate, 7000.0, 9);
      for (const bool variable : {false, true}) {
        SCOPED_TRACE(std::to_string(rate) + (variable ? " variable" : " fixed"));
        Processor processor(model.get(), rate, block, variable);
        ASSERT_EQ(processor.status_, NUV_OK);
        const std::vector<float> output =
            variable ? processor.run(input, {block, 3, 0, block - 1, 1}) : processor.run(input, {block});
        double energy = 0.0;
        for (const float v : output) {
          ASSERT_TRUE(std::isfinite(v));
          energy += static_cast<double>(v) * v;
        }
        EXPECT_GT(energy, 0.0);
        EXPECT_NE(output, delayed(input, processor.delay()));
      }
    }
  }
}

// The network brings its own look-ahead: the pipeline must not hold its output back again.
TEST(ProcessorEntries, ADfnModelsLookAheadIsNotEmulatedByThePipeline) {
  LoadedModel model(nuv::testing::dfn_preset_file("tiny_plain"));
  Processor processor(model.get(), 48000, 16, false);
  ASSERT_NE(processor.processor_, nullptr);
  EXPECT_FALSE(processor.processor_->core->pipeline->emulate_lookahead);
}

TEST(ProcessorEntries, AnEnhancerModelAfterAResetRequestRepeatsAFreshProcessor) {
  for (const auto& file : enhancer_files()) {
    LoadedModel model(file);
    const std::vector<float> history = band_limited_noise(3000, 44100, 6000.0, 3);
    const std::vector<float> input = band_limited_noise(5000, 44100, 6000.0, 4);
    const std::vector<size_t> lengths{44, 13, 30, 44};
    Processor fresh(model.get(), 44100, 44, true);
    const std::vector<float> expected = fresh.run(input, lengths);
    Processor reset(model.get(), 44100, 44, true);
    reset.run(history, {30, 44, 7});
    ASSERT_EQ(nuv_processor_context_reset(reset.context_), NUV_OK);
    EXPECT_EQ(reset.run(input, lengths), expected);
  }
}

}  // namespace

namespace {

TEST(ProcessorEntries, AnEnhancerModelAllocatesNothingAfterInitialise) {
  for (const char* preset : {"tiny_vad", "tiny_separable", "tiny_lookahead", "tiny_no_blocks"}) {
    const std::string name = preset;
    LoadedModel model(name == "tiny_vad" || name == "tiny_separable"
                          ? nuv::testing::dfn_preset_file(preset)
                          : nuv::testing::read_file(nuv::testing::fast_enhancer_preset_path(preset)));
    Processor processor(model.get(), 44100, 441, true);
    std::vector<float> audio = white_noise(441, 4);
    std::mt19937 rng(5);
    nuv::testing::AllocationScope scope;
    for (int i = 0; i < 200; ++i) {
      ASSERT_EQ(nuv_processor_process(processor.processor_, audio.data(), rng() % 442), NUV_OK);
      if (i % 70 == 0) nuv_processor_context_reset(processor.context_);
    }
    EXPECT_EQ(scope.allocations(), 0u) << preset;
  }
}

// Writes the model file `path` with the fixture tool (`writer` is a Python expression
// of its bytes, with `from tools.nuvmodel.<module> import *`): it loads, but makes no
// processor; the library reports an invalid model rather than failing at the first hop.
void expect_an_invalid_model(const std::string& path, const std::string& module, const std::string& writer) {
  const std::string command = "cd '" NUV_SOURCE_DIR "' && python3 -c \"import sys; from tools.nuvmodel." + module +
                              " import *; open(sys.argv[1], 'wb').write(" + writer + ")\" '" + path + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  NuvModel* model = nullptr;
  ASSERT_EQ(nuv_model_create_from_file(&model, path.c_str()), NUV_OK);
  NuvProcessor* processor = nullptr;
  EXPECT_EQ(nuv_processor_create(&processor, model, nullptr), NUV_ERROR_MODEL_INVALID);
  EXPECT_EQ(processor, nullptr);
  nuv_model_destroy(model);
}

TEST(ProcessorEntries, ADfnModelThatCannotBeBuiltIsAnInvalidModel) {
  // The same network with a heap arena of 64 bytes: no step fits.
  expect_an_invalid_model(nuv::testing::dfn_preset_path("tiny_plain") + ".zero-arenas", "dfn",
                          "dfn_model_file('tiny_plain', arenas=arena_sizes('tiny_plain', heap=64))");
}

// A FastEnhancer with more decoder than encoder layers runs out of skips in its first
// step: the trial step at creation refuses it.
TEST(ProcessorEntries, AFastEnhancerWithMoreDecoderThanEncoderLayersIsAnInvalidModel) {
  expect_an_invalid_model(nuv::testing::fast_enhancer_preset_path("tiny_causal") + ".deep-decoder", "fast_enhancer",
                          "fast_enhancer_model_file(TINY.replace(decoder_layers=3))");
}

}  // namespace

#include <cstdlib>

#include "support/realtime_probe.h"

namespace {

// With metrics on, every call is measured and handed to the telemetry thread, and still
// nothing on the audio thread allocates or takes a lock. The collector is a closed
// loopback port: the exports fail, which changes nothing here.
TEST(ProcessorEntries, ProcessingWithMetricsOnAllocatesAndLocksNothing) {
  if (!nuv::testing::RealtimeProbe::available()) GTEST_SKIP() << "the probe cannot count under ThreadSanitizer";
  ::setenv("OTEL_EXPORTER_OTLP_METRICS_ENDPOINT", "http://127.0.0.1:9/v1/metrics", 1);
  for (const auto& bytes : {nuv::testing::default_model(), nuv::testing::dfn_preset_file("tiny_vad")}) {
    LoadedModel model(bytes);
    const NuvOtelConfig otel{1, "probe", 10};
    NuvProcessor* processor = nullptr;
    ASSERT_EQ(nuv_processor_create(&processor, model.get(), &otel), NUV_OK);
    ASSERT_NE(processor->core->telemetry, nullptr);
    ASSERT_EQ(nuv_processor_initialize(processor, 44100, 441, true), NUV_OK);
    std::vector<float> audio = white_noise(441, 4);
    audio[7] = 1.5f;  // clipping is counted too
    std::mt19937 rng(5);
    std::size_t allocations = 0, locks = 0;
    for (int i = 0; i < 300; ++i) {
      const std::size_t n = rng() % 442;
      nuv::testing::RealtimeProbe probe;
      ASSERT_EQ(nuv_processor_process(processor, audio.data(), n), NUV_OK);
      allocations += probe.allocations();
      locks += probe.mutex_locks();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_EQ(locks, 0u);
    nuv_processor_destroy(processor);
  }
  ::unsetenv("OTEL_EXPORTER_OTLP_METRICS_ENDPOINT");
}

}  // namespace
