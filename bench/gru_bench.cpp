// One GRU step at batch 1, the recurrent step of the enhancement networks' hop: input
// [1, 1, H] batch first, one layer, input size = hidden size = H, state carried. Also the
// two matrix-vector products alone and the step kernel alone, to show what the gate
// arithmetic and the layer's bookkeeping add. bench/gru_torch.py prints PyTorch's nn.GRU (one thread) on the same
// shapes and runs this program after it.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstring>
#include <vector>

#include "bench_support.h"
#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/kernels/layer_kernels.h"
#include "tensor_engine/layers/gru.h"
#include "tensor_engine/tensor/ops/matmul.h"

namespace {

std::vector<float> filled(std::size_t n, float scale) {
  std::vector<float> v(n);
  std::uint32_t seed = 12345u + static_cast<std::uint32_t>(n);
  for (float& x : v) {
    seed = seed * 1664525u + 1013904223u;
    x = (static_cast<float>(seed >> 8) / 16777216.0f - 0.5f) * scale;
  }
  return v;
}

struct Weights {
  std::vector<float> ih, hh, bih, bhh;
  nuv::GruParams params;
  explicit Weights(std::size_t h) {
    const float scale = 2.0f / static_cast<float>(h);
    ih = filled(h * 3 * h, scale);
    hh = filled(h * 3 * h + 1, scale);
    bih = filled(3 * h, 0.1f);
    bhh = filled(3 * h + 1, 0.1f);
    nuv::GruLayerParams layer;
    layer.weight_ih = nuv::Tensor::borrow(ih.data(), ih.size(), {h, 3 * h});
    layer.weight_hh = nuv::Tensor::borrow(hh.data(), hh.size(), {h, 3 * h});
    layer.bias_ih = nuv::Tensor::borrow(bih.data(), 3 * h, {3 * h});
    layer.bias_hh = nuv::Tensor::borrow(bhh.data(), 3 * h, {3 * h});
    params.num_layers = 1;
    params.layers[0] = std::move(layer);
  }
};

double step_flops(std::size_t h) { return 2.0 * static_cast<double>(2 * h * 3 * h); }

void gru_step(benchmark::State& state) {
  const auto h = static_cast<std::size_t>(state.range(0));
  const Weights w(h);
  const nuv::Gru gru({h, h, 1, true, true}, w.params);
  auto arenas = nuv::Arenas::create_or_fatal(1 << 16, 1 << 20, 1 << 20);
  const std::vector<float> x = filled(h, 1.0f);
  nuv::OptionalTensor kept;
  for (auto _ : state) {
    nuv::Tensor input = arenas->heap().alloc_tensor({1, 1, h});
    std::memcpy(input.data(), x.data(), h * sizeof(float));
    nuv::GruResult result = gru.forward(*arenas, std::move(input), std::move(kept));
    benchmark::DoNotOptimize(result.output.data());
    result.output.release();
    kept = std::move(result.state);
  }
  nuv::bench::report_us_per_step(state);
  nuv::bench::report_gflops(state, step_flops(h));
}

// The step's two products alone: gi = x · W_ih, gh = h · W_hh.
void gru_products_only(benchmark::State& state) {
  const auto h = static_cast<std::size_t>(state.range(0));
  const Weights w(h);
  std::vector<float> x = filled(h, 1.0f), hidden = filled(h, 1.0f), gi(3 * h), gh(3 * h);
  const nuv::Tensor xt = nuv::Tensor::borrow(x.data(), h, {1, h});
  const nuv::Tensor ht = nuv::Tensor::borrow(hidden.data(), h, {1, h});
  nuv::Tensor git = nuv::Tensor::borrow(gi.data(), 3 * h, {1, 3 * h});
  nuv::Tensor ght = nuv::Tensor::borrow(gh.data(), 3 * h, {1, 3 * h});
  for (auto _ : state) {
    nuv::matmul(xt, w.params.layers[0]->weight_ih, git);
    nuv::matmul(ht, w.params.layers[0]->weight_hh, ght);
    benchmark::DoNotOptimize(gi.data());
    benchmark::DoNotOptimize(gh.data());
    benchmark::ClobberMemory();
  }
  nuv::bench::report_us_per_step(state);
  nuv::bench::report_gflops(state, step_flops(h));
}

// The step kernel alone (both products and the gates in one walk over the weights), without
// the layer's checks and arena bookkeeping.
void gru_step_kernel_only(benchmark::State& state) {
  const auto h = static_cast<std::size_t>(state.range(0));
  const Weights w(h);
  std::vector<float> x = filled(h, 1.0f), hidden = filled(h, 1.0f), gi(3 * h), gh(3 * h);
  nuv::kernels::GruStepOperands step;
  step.input = h;
  step.hidden = h;
  step.x = x.data();
  step.h = hidden.data();
  step.w_ih = w.ih.data();
  step.w_ih_row_stride = static_cast<std::ptrdiff_t>(3 * h);
  step.w_hh = w.hh.data();
  step.w_hh_row_stride = static_cast<std::ptrdiff_t>(3 * h);
  step.b_ih = w.bih.data();
  step.b_hh = w.bhh.data();
  step.gi = gi.data();
  step.gh = gh.data();
  const nuv::LayerKernel kernel = nuv::default_layer_kernel();
  for (auto _ : state) {
    nuv::kernels::gru_step(kernel, step);
    benchmark::DoNotOptimize(hidden.data());
    benchmark::ClobberMemory();
  }
  nuv::bench::report_us_per_step(state);
  nuv::bench::report_gflops(state, step_flops(h));
}

BENCHMARK(gru_step)->ArgName("H")->Arg(64)->Arg(256)->Arg(512)->MinTime(0.5);
BENCHMARK(gru_products_only)->ArgName("H")->Arg(64)->Arg(256)->Arg(512)->MinTime(0.5);
BENCHMARK(gru_step_kernel_only)->ArgName("H")->Arg(64)->Arg(256)->Arg(512)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) { return nuv::bench::run_benchmarks(argc, argv); }
