#pragma once

// The per-hop cost of an enhancement model through its enhancement runner: look-back
// update, the network's step and the write-back, on one core. After a warm-up of 1000
// hops every one of 10 000 hops is timed on its own; the counters give the median, 99th
// percentile and maximum in microseconds and the real-time factor (median hop time over
// the hop's audio).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "bench_runner.h"

namespace nuv::bench {

inline constexpr int kWarmUpHops = 1000;
inline constexpr int kTimedHops = 10000;

// Times the hops of the model file named by the environment variable `model_variable`
// (`writer` says which script writes it).
inline void time_enhancement_hops(benchmark::State& state, const char* model_variable, const char* writer) {
  const std::string missing = std::string("set ") + model_variable + " (" + writer + " writes the realistic model)";
  auto loaded = runner_from_environment(state, model_variable, missing.c_str());
  if (!loaded) return;
  const DecodedModel& model = loaded->decoded();
  ModelRunner& runner = loaded->runner();
  const StftConfig stft = stft_config(model.metadata);
  const std::size_t bins = stft.bin_count();

  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 4.0f);
  std::vector<float> spectra(bins * 2 * 64);
  for (float& v : spectra) v = noise(rng);
  std::vector<float> hop(2 * bins);
  std::size_t next = 0;
  const auto one_hop = [&] {
    std::copy_n(spectra.begin() + static_cast<std::ptrdiff_t>(next * 2 * bins), 2 * bins, hop.begin());
    next = (next + 1) % 64;
    benchmark::DoNotOptimize(runner.process_enhancement(hop));
    benchmark::ClobberMemory();
  };
  for (int i = 0; i < kWarmUpHops; ++i) one_hop();

  std::vector<double> micros;
  micros.reserve(kTimedHops);
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    one_hop();
    const auto stop = std::chrono::steady_clock::now();
    micros.push_back(std::chrono::duration<double, std::micro>(stop - start).count());
  }
  std::sort(micros.begin(), micros.end());
  const double median = micros[micros.size() / 2];
  const double hop_micros = 1e6 * static_cast<double>(stft.hop_size) / static_cast<double>(stft.sample_rate);
  state.counters["median_us"] = median;
  state.counters["p99_us"] = micros[micros.size() * 99 / 100];
  state.counters["max_us"] = micros.back();
  state.counters["rtf"] = median / hop_micros;
}

}  // namespace nuv::bench
