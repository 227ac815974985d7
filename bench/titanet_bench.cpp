// One TitaNet speaker embedding of 3 s of speech through the enrollment runner, on one
// core: plane layout, mel features, the five encoder blocks, attentive pooling, the
// projection and the normalisation. The model comes from NUV_TITANET_BENCH_MODEL
// (bench/titanet_bench.py writes the full-size one: 16 kHz, FFT 512, hop 160, 300
// frames). After two warm-up embeddings each of 20 is timed on its own; the counters
// give the median and minimum in milliseconds and the real-time factor (median over
// the 3 s of audio).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <vector>

#include "bench_runner.h"

namespace {

constexpr int kWarmUp = 2;
constexpr int kTimed = 20;
constexpr std::size_t kFrames = 300;

void BM_TitaNetEmbedding(benchmark::State& state) {
  auto loaded = nuv::bench::runner_from_environment(state, "NUV_TITANET_BENCH_MODEL",
                                                    "set NUV_TITANET_BENCH_MODEL (bench/titanet_bench.py "
                                                    "writes the full-size model)");
  if (!loaded) return;
  nuv::ModelRunner& runner = loaded->runner();
  const nuv::DecodedModel& model = loaded->decoded();
  const nuv::StftConfig stft = nuv::stft_config(model.metadata);
  const std::size_t bins = stft.bin_count();

  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 4.0f);
  std::vector<float> spectra(2 * bins * kFrames);
  for (float& v : spectra) v = noise(rng);
  for (int i = 0; i < kWarmUp; ++i) benchmark::DoNotOptimize(runner.process_enrollment(spectra));

  std::vector<double> millis;
  millis.reserve(kTimed);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    nuv::Tensor embedding = runner.process_enrollment(spectra);
    benchmark::DoNotOptimize(embedding.data());
    const auto stop = std::chrono::steady_clock::now();
    millis.push_back(std::chrono::duration<double, std::milli>(stop - start).count());
  }
  std::sort(millis.begin(), millis.end());
  const double median = millis[millis.size() / 2];
  const double audio_ms = 1e3 * static_cast<double>(kFrames * stft.hop_size) / static_cast<double>(stft.sample_rate);
  state.counters["median_ms"] = median;
  state.counters["min_ms"] = millis.front();
  state.counters["rtf"] = median / audio_ms;
}
BENCHMARK(BM_TitaNetEmbedding)->Iterations(kTimed)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
