// Microseconds per real forward + inverse transform at the lengths the STFT
// meets at virtual rates (441 and 882 at 22050 / 44100 Hz, 960 native, 1009 and
// 3833 prime, 1764 and 3840 at 88200 / 192000 Hz for the default model).
// bench/fft_numpy.py runs this and numpy.fft side by side.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "processing/stft/fft/fft_plan_cache.h"

namespace {

void run_real_pair(benchmark::State& state, const nuv::fft::RealFftPlan* plan) {
  const std::size_t n = plan->size();
  std::vector<float> signal(n), back(n);
  for (std::size_t i = 0; i < n; ++i) signal[i] = std::sin(0.01f * static_cast<float>(i * i % 977));
  std::vector<nuv::fft::Complex> spectrum(plan->bins()), scratch(plan->scratch_size());
  for (auto _ : state) {
    plan->forward(signal, spectrum, scratch);
    plan->inverse(spectrum, back, scratch);
    benchmark::DoNotOptimize(back.data());
    benchmark::ClobberMemory();
  }
}

// The shared plan, with the kernel chosen for this processor.
void BM_RealFftForwardInverse(benchmark::State& state) {
  const auto plan = nuv::fft::shared_real_fft_plan(static_cast<std::size_t>(state.range(0)));
  run_real_pair(state, plan.get());
}

// The portable kernel, which processors without AVX2 and FMA run.
void BM_RealFftForwardInversePortable(benchmark::State& state) {
  const nuv::fft::RealFftPlan plan(static_cast<std::size_t>(state.range(0)), nuv::fft::FftKernel::portable);
  run_real_pair(state, &plan);
}

// The complex transforms underneath: half lengths of even real transforms and
// Bluestein's padded lengths (2048 for 1009, 7680 for 3833).
void BM_ComplexFftForward(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  const auto plan = nuv::fft::shared_complex_fft_plan(n);
  std::vector<nuv::fft::Complex> in(n), out(n), scratch(plan->scratch_size());
  for (std::size_t i = 0; i < n; ++i) {
    in[i] = {std::sin(0.1f * float(i)), std::cos(0.3f * float(i))};
  }
  for (auto _ : state) {
    plan->forward(in, out, scratch);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
}

}  // namespace

BENCHMARK(BM_ComplexFftForward)
    ->Arg(480)
    ->Arg(1920)
    ->Arg(2048)
    ->Arg(2025)
    ->Arg(7680)
    ->Arg(4096)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_RealFftForwardInverse)
    ->Arg(441)
    ->Arg(882)
    ->Arg(960)
    ->Arg(1009)
    ->Arg(1764)
    ->Arg(3833)
    ->Arg(3840)
    ->MinTime(0.2)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK(BM_RealFftForwardInversePortable)
    ->Arg(441)
    ->Arg(882)
    ->Arg(960)
    ->Arg(1009)
    ->Arg(1764)
    ->Arg(3833)
    ->Arg(3840)
    ->MinTime(0.2)
    ->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
