// GFLOP/s of matmul on tensors, on the shapes that dominate a hop: batch-1 linear and
// recurrent steps (one result row) and the im2col and linear products of the encoders.
// Operands are as the layers hand them over: a row-major input [m, k], a weight stored
// [k, n] and a row-major result [m, n]. bench/gemm_numpy.py prints NumPy's figures for
// the same shapes beside these.
#include <benchmark/benchmark.h>

#include <cstddef>
#include <vector>

#include "bench_support.h"
#include "tensor_engine/tensor/ops/matmul.h"

namespace {

void matmul(benchmark::State& state) {
  const auto m = static_cast<std::size_t>(state.range(0));
  const auto k = static_cast<std::size_t>(state.range(1));
  const auto n = static_cast<std::size_t>(state.range(2));
  std::vector<float> a(m * k), b(k * n), c(m * n);
  for (std::size_t i = 0; i < a.size(); ++i) a[i] = static_cast<float>(i % 17) * 0.125f - 1.0f;
  for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<float>(i % 13) * 0.0625f - 0.5f;
  const nuv::Tensor lhs = nuv::Tensor::borrow(a.data(), a.size(), {m, k});
  const nuv::Tensor rhs = nuv::Tensor::borrow(b.data(), b.size(), {k, n});
  nuv::Tensor dst = nuv::Tensor::borrow(c.data(), c.size(), {m, n});
  for (auto _ : state) {
    nuv::matmul(lhs, rhs, dst);
    benchmark::DoNotOptimize(c.data());
    benchmark::ClobberMemory();
  }
  nuv::bench::report_gflops(state, 2.0 * static_cast<double>(m * n * k));
}

BENCHMARK(matmul)
    ->ArgNames({"m", "k", "n"})
    ->Args({1, 256, 768})
    ->Args({1, 512, 1536})
    ->Args({64, 576, 96})
    ->Args({480, 64, 64})
    ->MinTime(0.3);

}  // namespace

int main(int argc, char** argv) { return nuv::bench::run_benchmarks(argc, argv); }
