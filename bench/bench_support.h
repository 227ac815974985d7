#pragma once

// What the kernel benchmarks report alike: GFLOP/s and µs per step as counters,
// and a main() that names the BLIS kernel set in the run's context.

#include <benchmark/benchmark.h>

#include "tensor_engine/tensor/ops/blis_kernels.h"

namespace nuv::bench {

// GFLOP/s from the floating-point operations of one iteration.
inline void report_gflops(benchmark::State& state, double flops_per_iteration) {
  state.counters["GFLOP/s"] =
      benchmark::Counter(flops_per_iteration * 1e-9, benchmark::Counter::kIsIterationInvariantRate);
}

// µs per iteration, where one iteration is one step of a layer.
inline void report_us_per_step(benchmark::State& state) {
  state.counters["us/step"] =
      benchmark::Counter(1e-6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

// The body of main(): runs the benchmarks the command line selects.
inline int run_benchmarks(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::AddCustomContext("blis_arch", nuv::blis::arch_name());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

}  // namespace nuv::bench
