// One Conv2dNormAct step at the sizes of a real enhancement network: 64 channels, 32 and
// 96 frequency bins, one output frame per 10 ms hop. Two inputs per shape:
//  - "causal": one new frame, the block prepends its kt − 1 zero frames itself (pad_time);
//  - "lookback": the new frame with kt − 1 frames of look-back, no time padding.
// Plain blocks run one im2col product; separable blocks a direct depthwise kernel and a
// 1×1 product. Each step: convolution(s), batch norm, ReLU. bench/conv_torch.py runs
// PyTorch single-threaded on the same shapes and, given this program, prints both.
//
// dfn_conv2d times the bare convolution layer of every block shape of the realistic
// DeepFilterNet (64 channels, 32 ERB bands, 96 filter bins) as it runs in a hop: one
// output frame, the kernel spanning the kt frames it is given.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <numeric>
#include <vector>

#include "bench_support.h"
#include "networks/custom_layers/common/conv2d_norm_act.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/layers/conv2d/conv2d.h"

namespace {

using nuv::Tensor;

std::vector<float> filled(std::size_t n, float scale) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = (static_cast<float>(i % 97) - 48.0f) * scale;
  return v;
}

// Arguments: bins, kt, separable (0/1), lookback (0/1).
void conv2d_norm_act(benchmark::State& state) {
  const auto bins = static_cast<std::size_t>(state.range(0));
  const auto kt = static_cast<std::size_t>(state.range(1));
  const bool separable = state.range(2) != 0;
  const bool lookback = state.range(3) != 0;
  const std::size_t channels = 64, kf = 3;

  nuv::Conv2dNormActConfig config;
  config.kernel_size = {kt, kf};
  config.in_channels = config.out_channels = channels;
  config.activation = nuv::Activation::ReLU;
  config.pad_frequency = true;
  config.pad_time = !lookback;
  config.separable = separable;
  config.norm = true;

  const std::size_t per_output = separable ? kt * kf : channels * kt * kf;
  std::vector<float> w = filled(channels * per_output, 1e-3f), b = filled(channels, 1e-2f);
  std::vector<float> sw = filled(channels * channels, 1e-3f), sb = filled(channels, 1e-2f);
  std::vector<float> gamma(channels, 1.0f), beta(channels, 0.1f), mean(channels, 0.05f), var(channels, 0.9f);
  nuv::Conv2dNormActParams params;
  params.conv.weight = Tensor::borrow(w.data(), w.size(), {channels, per_output});
  params.conv.bias = Tensor::borrow(b.data(), b.size(), {channels});
  params.separable = nuv::Conv2dParams{Tensor::borrow(sw.data(), sw.size(), {channels, channels}),
                                       Tensor::borrow(sb.data(), sb.size(), {channels})};
  params.norm = nuv::BatchNorm2dParams{
      Tensor::borrow(gamma.data(), channels, {channels}), Tensor::borrow(beta.data(), channels, {channels}),
      Tensor::borrow(mean.data(), channels, {channels}), Tensor::borrow(var.data(), channels, {channels})};
  const nuv::Conv2dNormAct block(config, params);

  const std::size_t frames = lookback ? kt : 1;
  std::vector<float> x = filled(channels * frames * bins, 1e-2f);
  auto arenas = nuv::Arenas::create_or_fatal(0, 1 << 20, 1 << 20);
  for (auto _ : state) {
    Tensor y = block.forward(*arenas, Tensor::borrow(x.data(), x.size(), {1, channels, frames, bins}));
    benchmark::DoNotOptimize(y.data());
    y.release();
  }
  const double macs = separable ? static_cast<double>(channels * bins * (kt * kf + channels))
                                : static_cast<double>(channels * bins * channels * kt * kf);
  nuv::bench::report_gflops(state, 2.0 * macs);
}

BENCHMARK(conv2d_norm_act)
    ->ArgNames({"bins", "kt", "separable", "lookback"})
    ->ArgsProduct({{32, 96}, {1, 2}, {0, 1}, {0}})
    ->ArgsProduct({{32, 96}, {2}, {0, 1}, {1}})
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.3);

// Arguments: input bins, in channels, out channels, kt, kf, frequency stride, and whether
// the weights come from the last-level cache, as in a hop, where the GRU's weights pass
// through the core's own caches in between (a 2 MB buffer is read, untimed, before each
// step).
void dfn_conv2d(benchmark::State& state) {
  const auto bins = static_cast<std::size_t>(state.range(0));
  const auto in = static_cast<std::size_t>(state.range(1));
  const auto out = static_cast<std::size_t>(state.range(2));
  const auto kt = static_cast<std::size_t>(state.range(3));
  const auto kf = static_cast<std::size_t>(state.range(4));
  const auto fstride = static_cast<std::size_t>(state.range(5));
  nuv::Conv2dSettings settings;
  settings.in_channels = in;
  settings.out_channels = out;
  settings.kernel_size = {kt, kf};
  settings.stride = {1, fstride};
  settings.padding = {0, (kf - 1) / 2};
  std::vector<float> w = filled(out * in * kt * kf, 1e-3f), b = filled(out, 1e-2f);
  const Tensor weight = Tensor::borrow(w.data(), w.size(), {out, in * kt * kf});
  const Tensor bias = Tensor::borrow(b.data(), b.size(), {out});
  const nuv::Conv2d conv(weight, &bias, settings);
  std::vector<float> x = filled(in * kt * bins, 1e-2f);
  auto arenas = nuv::Arenas::create_or_fatal(0, 1 << 20, 1 << 20);
  const bool from_last_level = state.range(6) != 0;
  std::vector<float> evict(from_last_level ? (std::size_t{2} << 20) / sizeof(float) : 0, 1.0f);
  for (auto _ : state) {
    if (from_last_level) {
      state.PauseTiming();
      float sum = 0.0f;
      for (std::size_t i = 0; i < evict.size(); i += 16) sum += evict[i];
      benchmark::DoNotOptimize(sum);
      state.ResumeTiming();
    }
    Tensor y = conv.forward(*arenas, Tensor::borrow(x.data(), x.size(), {1, in, kt, bins}));
    benchmark::DoNotOptimize(y.data());
    y.release();
  }
  const std::size_t outputs = (bins + 2 * ((kf - 1) / 2) - kf) / fstride + 1;
  nuv::bench::report_gflops(state, 2.0 * static_cast<double>(out * outputs * in * kt * kf));
}

BENCHMARK(dfn_conv2d)
    ->ArgNames({"bins", "in", "out", "kt", "kf", "fstride", "llc"})
    ->Args({32, 1, 64, 3, 3, 1, 0})    // erb input block
    ->Args({96, 2, 64, 3, 3, 1, 0})    // spectrum input block
    ->Args({32, 64, 64, 1, 3, 2, 0})   // erb level 1
    ->Args({16, 64, 64, 1, 3, 2, 0})   // erb level 2
    ->Args({8, 64, 64, 1, 3, 1, 0})    // erb level 3, decoder level 3
    ->Args({96, 64, 64, 1, 3, 2, 0})   // spectrum level 1
    ->Args({8, 64, 128, 1, 3, 1, 0})   // decoder level 2 (before its pixel shuffle)
    ->Args({16, 64, 128, 1, 3, 1, 0})  // decoder level 1 (before its pixel shuffle)
    ->Args({32, 64, 1, 1, 3, 1, 0})    // mask
    ->Args({8, 64, 64, 1, 1, 1, 0})    // decoder skips 3 and 2
    ->Args({32, 64, 64, 1, 1, 1, 0})   // decoder skip 0
    ->Args({96, 64, 10, 1, 1, 1, 0})   // deep-filter skip
    ->Args({32, 64, 64, 1, 3, 2, 1})   // erb level 1, weights from the last-level cache
    ->Args({8, 64, 64, 1, 3, 1, 1})    // erb level 3, weights from the last-level cache
    ->Args({96, 64, 64, 1, 3, 2, 1})   // spectrum level 1, weights from the last-level cache
    ->Args({8, 64, 128, 1, 3, 1, 1})   // decoder level 2, weights from the last-level cache
    ->Args({16, 64, 128, 1, 3, 1, 1})  // decoder level 1, weights from the last-level cache
    ->Unit(benchmark::kMicrosecond)
    ->MinTime(0.2);

}  // namespace

int main(int argc, char** argv) { return nuv::bench::run_benchmarks(argc, argv); }
