// Per-hop cost of the runner's own work around the network: the look-back
// window shift (every row moved by one frame) and the write-back of the
// enhanced frame, at the bin counts of the shipped transforms (481 bins for a
// 960-point FFT, 257 for 512).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "networks/runners/enhancement_output.h"
#include "networks/runners/look_back_window.h"
#include "tensor_engine/arena/arenas.h"

namespace {

constexpr double kHopSeconds = 0.010;  // 480 samples at 48 kHz

void BM_LookBackUpdate(benchmark::State& state) {
  const auto bins = static_cast<std::size_t>(state.range(0));
  const auto frames = static_cast<std::size_t>(state.range(1));
  std::vector<float> window(2 * bins * frames, 0.0F);
  std::vector<float> hop(2 * bins, 0.5F);
  for (auto _ : state) {
    nuv::update_look_back(window, bins, frames, hop);
    benchmark::DoNotOptimize(window.data());
    benchmark::ClobberMemory();
  }
  state.counters["s_per_hop"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["rtf"] = benchmark::Counter(static_cast<double>(state.iterations()) * kHopSeconds,
                                             benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(window.size() * sizeof(float)));
}
BENCHMARK(BM_LookBackUpdate)->Args({257, 5})->Args({481, 1})->Args({481, 2})->Args({481, 5})->MinTime(0.5);

void BM_EnhancementWriteBack(benchmark::State& state) {
  const auto bins = static_cast<std::size_t>(state.range(0));
  auto arenas = nuv::Arenas::create_or_fatal(0, 0, 1 << 16);
  std::vector<float> spectrum(2 * bins, 0.0F);
  for (auto _ : state) {
    nuv::EnhancementOutput output{arenas->heap().alloc_tensor({1, 2, bins, 1}), std::nullopt};
    benchmark::DoNotOptimize(nuv::finish_enhancement_step(std::move(output), spectrum));
    benchmark::ClobberMemory();
  }
  state.counters["s_per_hop"] = benchmark::Counter(static_cast<double>(state.iterations()),
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_EnhancementWriteBack)->Arg(257)->Arg(481)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
