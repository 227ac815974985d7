// The collector's cost per model hop on the audio thread: re-blocking, the transform to
// the model's spectrum, appending it to the rolling window and publishing a copy of the
// whole window (which dominates for long windows). An analysis model at 16000 Hz with FFT
// 512 and hop 160, with a 3 s (300 frames) and a 5 s (500 frames) window, driven with one
// hop per call at its own rate and at 48000 Hz. Time is per hop; "rtf" is the real-time
// factor (processing time over audio time).
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "processing/core/collector_core.h"
#include "processing/model_pipeline/model_pipeline.h"

namespace {

using nuv::processing::CollectorControl;
using nuv::processing::CollectorCore;

nuv::ModelMetadata analysis_metadata(std::size_t frames) {
  nuv::ModelMetadata::Analysis md;
  md.stft = nuv::StftConfig{16000, 512, 512, nuv::WindowType::Hann, false, 160};
  md.window_frames = frames;
  md.min_frames = 1;
  md.risk_weights = {1.0f, 1.0f, 1.0f};
  return nuv::ModelMetadata{md};
}

void BM_CollectorHop(benchmark::State& state) {
  const auto rate = static_cast<std::uint32_t>(state.range(0));
  const auto frames = static_cast<std::size_t>(state.range(1));
  const std::size_t hop = 160 * rate / 16000;
  CollectorCore core{
      {}, nuv::processing::pipeline_build(analysis_metadata(frames)), std::make_shared<CollectorControl>(), false};
  if (nuv::processing::collector_initialize(core, rate, hop, false)) {
    state.SkipWithError("collector set-up failed");
    return;
  }
  std::mt19937 rng(1);
  std::normal_distribution<float> noise(0.0f, 0.1f);
  std::vector<float> input(hop * 64);
  for (float& v : input) v = noise(rng);
  for (std::size_t i = 0; i < frames + 10; ++i) {  // warm-up: a full window
    static_cast<void>(nuv::processing::collector_buffer(core, std::span<const float>(input.data(), hop)));
  }

  std::size_t position = 0;
  for (auto _ : state) {
    if (nuv::processing::collector_buffer(core, std::span<const float>(input.data() + position, hop))) {
      state.SkipWithError("buffer failed");
    }
    position = (position + hop) % input.size();
    benchmark::ClobberMemory();
  }
  const double audio_seconds = static_cast<double>(state.iterations()) * static_cast<double>(hop) / rate;
  state.counters["rtf"] = benchmark::Counter(audio_seconds, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.counters["window_MB"] =
      benchmark::Counter(static_cast<double>(core.pipeline.model_spectrum.size() * frames * 8) * 1e-6);
  nuv::processing::release_collector(core);
}

}  // namespace

BENCHMARK(BM_CollectorHop)
    ->ArgNames({"rate", "frames"})
    ->Args({16000, 300})
    ->Args({48000, 300})
    ->Args({16000, 500})
    ->Args({48000, 500})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(1.0);

BENCHMARK_MAIN();
