// One Conv2dNormAct step at the sizes of a real enhancement network: 64 channels, 32 and
// 96 frequency bins, one output frame per 10 ms hop. Two inputs per shape:
//  - "causal": one new frame, the block prepends its kt − 1 zero frames itself (pad_time);
//  - "lookback": the new frame with kt − 1 frames of look-back, no time padding.
// Plain blocks run one im2col product; separable blocks a direct depthwise kernel and a
// 1×1 product. Each step: convolution(s), batch norm, ReLU. bench/conv_torch.py runs
// PyTorch single-threaded on the same shapes and, given this program, prints both.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <memory>
#include <numeric>
#include <vector>

#include "bench_support.h"
#include "networks/custom_layers/common/conv2d_norm_act.h"
#include "tensor_engine/arena/arenas.h"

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

}  // namespace

int main(int argc, char** argv) { return nuv::bench::run_benchmarks(argc, argv); }
