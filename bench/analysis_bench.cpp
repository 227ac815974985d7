// One analysis through the analyzer runner (magnitudes, the network, both heads) on
// one core, per model. The models come from NUV_ANALYSIS_BENCH_MODELS, a list of
// NAME=PATH entries separated by ';' (bench/analysis_bench.py writes the tiny and
// realistic-size SorvantCrnn and LumeqUnet models and runs this beside the PyTorch
// reference). Every model gets one benchmark over a full window of noise: after a
// warm-up every analysis is timed on its own; the counters give the median, 99th
// percentile and maximum in microseconds.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "networks/runners/analyzer_runner.h"
#include "networks/runners/runner_factory.h"
#include "processing/interface/model_file.h"

namespace {

constexpr int kWarmUp = 5;

void analysis(benchmark::State& state, const std::string& path) {
  auto loaded = nuv::load_model_file(path.c_str());
  if (!loaded) {
    state.SkipWithError("the model file does not load");
    return;
  }
  const nuv::DecodedModel& model = (*loaded)->model;
  auto created = nuv::create_runner(model);
  if (!created || created->kind != nuv::RunnerKind::Analyzer) {
    state.SkipWithError("not an analysis model that can run");
    return;
  }
  auto& runner = dynamic_cast<nuv::AnalyzerRunner&>(*created->runner);
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 4.0f);
  std::vector<float> window(2 * runner.bins() * runner.window_frames());
  for (float& v : window) v = noise(rng);
  for (int i = 0; i < kWarmUp; ++i) benchmark::DoNotOptimize(runner.process_analysis(window));

  std::vector<double> micros;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(runner.process_analysis(window));
    benchmark::ClobberMemory();
    const auto stop = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["median_us"] = micros[micros.size() / 2];
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
}

}  // namespace

int main(int argc, char** argv) {
  const char* list = std::getenv("NUV_ANALYSIS_BENCH_MODELS");
  if (list == nullptr) {
    std::fprintf(stderr, "set NUV_ANALYSIS_BENCH_MODELS=NAME=PATH;... (bench/analysis_bench.py writes the models)\n");
    return 2;
  }
  const std::string models = list;
  std::size_t begin = 0;
  while (begin < models.size()) {
    const std::size_t end = std::min(models.find(';', begin), models.size());
    const std::string entry = models.substr(begin, end - begin);
    const std::size_t equals = entry.find('=');
    if (equals != std::string::npos) {
      const std::string name = entry.substr(0, equals);
      const std::string path = entry.substr(equals + 1);
      const int iterations = name.rfind("tiny", 0) == 0 ? 2000 : 50;
      benchmark::RegisterBenchmark(("analysis/" + name).c_str(), analysis, path)
          ->Iterations(iterations)
          ->Unit(benchmark::kMicrosecond);
    }
    begin = end + 1;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
