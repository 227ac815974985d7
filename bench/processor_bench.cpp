// The processing core's cost per model hop with a Passthrough model (the default model:
// FFT 960, hop 480 at 48000 Hz), driven through nuv_processor_process with one hop per
// call at 48000 Hz / 480 and 44100 Hz / 441: transform, runner, inverse, dry delay and mix.
// Time is per hop; "rtf" is the real-time factor (processing time over audio time).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "../tests/cpp/support/model_file_builder.h"
#include "nuv.h"

namespace {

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
  for (int i = 0; i < 200; ++i) nuv_processor_process(processor, audio.data(), block);  // warm-up

  size_t position = 0;
  for (auto _ : state) {
    std::copy_n(input.data() + position, block, audio.data());
    position = (position + block) % input.size();
    if (nuv_processor_process(processor, audio.data(), block) != NUV_OK) state.SkipWithError("process failed");
    benchmark::DoNotOptimize(audio.data());
    benchmark::ClobberMemory();
  }
  const double audio_seconds = static_cast<double>(state.iterations()) * static_cast<double>(block) / rate;
  state.counters["rtf"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["hops"] = benchmark::Counter(static_cast<double>(state.iterations()));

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
    ->Unit(benchmark::kNanosecond)
    ->MinTime(1.0);

BENCHMARK_MAIN();
