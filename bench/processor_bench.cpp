// The processing core's cost per model hop with a Passthrough model (the default model:
// FFT 960, hop 480 at 48000 Hz), driven through nuv_processor_process with one hop per
// call at 48000 Hz / 480 and 44100 Hz / 441: transform, runner, inverse, dry delay and mix.
//
// The floor is our own real FFT pair (forward + inverse) at the transform size of the
// rate (960 and 882), timed in the same loop: each iteration times a batch of processor
// hops, then a batch of transform pairs on buffers of their own, so each batch runs with
// warm caches and a loaded machine slows both alike. The counters give the medians over
// the batches of the time per hop and per pair in microseconds, their ratio and the
// real-time factor (hop time over the hop's audio). The bypass rows time the dry delay
// line alone.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../tests/cpp/support/model_file_builder.h"
#include "nuv.h"
#include "processing/stft/fft/fft_plan_cache.h"

namespace {

constexpr std::uint32_t kModelRate = 48000;
constexpr std::size_t kModelFftSize = 960;
constexpr int kBatch = 64;

// The default Passthrough model, loaded from a temporary file.
NuvModel* load_default_model() {
  char path[] = "/tmp/nuv-bench-XXXXXX";
  const int fd = ::mkstemp(path);
  if (fd < 0) return nullptr;
  ::close(fd);
  nuv::testing::write_file(path, nuv::testing::assemble_container(nuv::testing::passthrough_section("bench")));
  NuvModel* model = nullptr;
  const NuvErrorCode status = nuv_model_create_from_file(&model, path);
  std::remove(path);
  return status == NUV_OK ? model : nullptr;
}

double median(std::vector<double>& values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void BM_ProcessorHop(benchmark::State& state) {
  const auto rate = static_cast<uint32_t>(state.range(0));
  const auto block = static_cast<size_t>(state.range(1));
  const bool bypass = state.range(2) != 0;
  NuvModel* model = load_default_model();
  NuvProcessor* processor = nullptr;
  NuvProcessorContext* context = nullptr;
  if (model == nullptr || nuv_processor_create(&processor, model, nullptr) != NUV_OK ||
      nuv_processor_initialize(processor, rate, block, false) != NUV_OK ||
      nuv_processor_context_create(&context, processor) != NUV_OK) {
    state.SkipWithError("processor set-up failed");
    return;
  }
  if (bypass) nuv_processor_context_set_parameter(context, NUV_PROCESSOR_PARAMETER_BYPASS, 1.0f);

  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> input(block * 64);
  for (float& v : input) v = noise(rng);
  std::vector<float> audio(block);

  // The floor: the transform pair the processor's hop runs at this rate.
  const auto plan = nuv::fft::shared_real_fft_plan(kModelFftSize * rate / kModelRate);
  std::vector<float> frame(plan->size()), back(plan->size());
  std::copy_n(input.begin(), frame.size(), frame.begin());
  std::vector<nuv::fft::Complex> spectrum(plan->bins()), scratch(plan->scratch_size());

  size_t position = 0;
  const auto hop = [&] {
    std::copy_n(input.data() + position, block, audio.data());
    position = (position + block) % input.size();
    const NuvErrorCode status = nuv_processor_process(processor, audio.data(), block);
    benchmark::DoNotOptimize(audio.data());
    benchmark::ClobberMemory();
    return status;
  };
  const auto transform_pair = [&] {
    plan->forward(frame, spectrum, scratch);
    plan->inverse(spectrum, back, scratch);
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  };
  for (int i = 0; i < 1000; ++i) {  // warm-up
    hop();
    transform_pair();
  }

  std::vector<double> hop_micros, fft_micros;
  bool failed = false;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) failed |= hop() != NUV_OK;
    const auto middle = std::chrono::steady_clock::now();
    for (int i = 0; i < kBatch; ++i) transform_pair();
    const auto stop = std::chrono::steady_clock::now();
    hop_micros.push_back(std::chrono::duration<double, std::micro>(middle - start).count() / kBatch);
    fft_micros.push_back(std::chrono::duration<double, std::micro>(stop - middle).count() / kBatch);
  }
  if (failed) state.SkipWithError("process failed");
  if (!failed && !hop_micros.empty()) {
    const double hop_median = median(hop_micros);
    const double fft_median = median(fft_micros);
    state.counters["hop_us"] = hop_median;
    state.counters["fft_pair_us"] = fft_median;
    state.counters["ratio"] = hop_median / fft_median;
    state.counters["rtf"] = hop_median * 1e-6 * rate / static_cast<double>(block);
  }

  nuv_processor_context_destroy(context);
  nuv_processor_destroy(processor);
  nuv_model_destroy(model);
}

}  // namespace

BENCHMARK(BM_ProcessorHop)
    ->ArgNames({"rate", "block", "bypass"})
    ->Args({48000, 480, 0})
    ->Args({44100, 441, 0})
    ->Args({48000, 480, 1})
    ->Args({44100, 441, 1})
    ->Iterations(1000)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
