// GFLOP/s of the strided matrix product on the shapes that dominate a hop: batch-1
// recurrent steps (one result row) and the im2col and linear products of the encoders.
// The matrix route packs on the stack and calls BLIS's microkernel (BLIS's own matrix
// product locks a global pool); run with --benchmark_filter=automatic for the hop shapes.
// Operands are row-major and handed over as the tensor-level product does: transposed,
// so the destination's unit stride is the kernel's row stride.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "tensor_engine/tensor/ops/blis_kernels.h"
#include "tensor_engine/tensor/ops/gemm.h"

namespace {

using nuv::GemmRoute;

enum class WeightLayout { InByOut, OutByIn };  // ours ([in, out]) or PyTorch's ([out, in])

void product(benchmark::State& state, GemmRoute route, WeightLayout weight) {
  const auto m = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::size_t>(state.range(1));
  const auto n = static_cast<std::size_t>(state.range(2));
  const auto sk = static_cast<std::ptrdiff_t>(k), sn = static_cast<std::ptrdiff_t>(n);
  std::vector<float> a(m * k), b(k * n), c(m * n);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i % 17) * 0.125f - 1.0f;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(i % 13) * 0.0625f - 0.5f;
  // B(p, j) at b_rs * p + b_cs * j.
  const std::ptrdiff_t b_rs = weight == WeightLayout::InByOut ? sn : 1;
  const std::ptrdiff_t b_cs = weight == WeightLayout::InByOut ? 1 : sk;
  for (auto _ : state) {
    // C^T (n x m) = B^T (n x k) . A^T (k x m)
    nuv::gemm_on_route(route, n, m, k, c.data(), 1, sn, b.data(), b_cs, b_rs, a.data(), 1, sk);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * static_cast<double>(m * n * k) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void automatic(benchmark::State& state) {
  const auto m = static_cast<std::size_t>(state.range(0));
  const auto n = static_cast<std::size_t>(state.range(2));
  const auto k = static_cast<std::size_t>(state.range(1));
  const auto route = nuv::gemm_route(n, m, k, 1, static_cast<std::ptrdiff_t>(n), 1, static_cast<std::ptrdiff_t>(n), 1,
                                     static_cast<std::ptrdiff_t>(k));
  product(state, route, WeightLayout::InByOut);
}

void matrix_route(benchmark::State& state) { product(state, GemmRoute::Matrix, WeightLayout::InByOut); }

void pytorch_weight(benchmark::State& state) {
  const auto m = static_cast<std::size_t>(state.range(0));
  const auto n = static_cast<std::size_t>(state.range(2));
  const auto k = static_cast<std::size_t>(state.range(1));
  const auto route = nuv::gemm_route(n, m, k, 1, static_cast<std::ptrdiff_t>(n), static_cast<std::ptrdiff_t>(k), 1, 1,
                                     static_cast<std::ptrdiff_t>(k));
  product(state, route, WeightLayout::OutByIn);
}

void pytorch_weight_matrix_route(benchmark::State& state) { product(state, GemmRoute::Matrix, WeightLayout::OutByIn); }

// Activations that are every other column of a wider buffer (no unit stride on either
// axis), so the product runs on blocks packed on the stack rather than in place.
void strided_activations(benchmark::State& state) {
  const auto m = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::size_t>(state.range(1));
  const auto n = static_cast<std::size_t>(state.range(2));
  const auto sk = static_cast<std::ptrdiff_t>(k), sn = static_cast<std::ptrdiff_t>(n);
  std::vector<float> a(2 * m * k), b(k * n), c(m * n);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i % 17) * 0.125f - 1.0f;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(i % 13) * 0.0625f - 0.5f;
  for (auto _ : state) {
    nuv::gemm(n, m, k, c.data(), 1, sn, b.data(), 1, sn, a.data(), 2, 2 * sk);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  state.counters["GFLOP/s"] =
      benchmark::Counter(2.0 * static_cast<double>(m * n * k) * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

void shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"m", "k", "n"});
  b->Args({1, 256, 768})->Args({1, 512, 1536});
  // Convolutions through im2col: 64 output channels over 3 x 3 x 64 (or x 21) taps.
  b->Args({64, 192, 32})->Args({64, 192, 64})->Args({64, 192, 96})->Args({64, 576, 96});
  b->Args({480, 64, 64});
  b->Args({256, 256, 256});  // past BLIS's small-matrix sizes
  b->MinTime(0.3);
}

void one_row_shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"m", "k", "n"});
  b->Args({1, 256, 768})->Args({1, 512, 1536});
  b->MinTime(0.3);
}

BENCHMARK(automatic)->Apply(shapes);
BENCHMARK(strided_activations)->ArgNames({"m", "k", "n"})->Args({64, 576, 96})->Args({256, 256, 256})->MinTime(0.3);
BENCHMARK(matrix_route)->Apply(one_row_shapes);
BENCHMARK(pytorch_weight)->Apply(one_row_shapes);
BENCHMARK(pytorch_weight_matrix_route)->Apply(one_row_shapes);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("blis_arch", nuv::blis::arch_name());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
