// The DeepFilterNet enhancer's cost per hop, through its enhancement runner (see
// enhancement_hops.h). The model comes from NUV_DFN_BENCH_MODEL (bench/dfn_bench.py
// generates the realistic one: 48000 Hz, FFT 960, hop 480, E 32, K 96, C 64, H 256, L 5,
// G 8).
#include "enhancement_hops.h"

namespace {

void BM_DfnHop(benchmark::State& state) {
  nuv::bench::time_enhancement_hops(state, "NUV_DFN_BENCH_MODEL", "bench/dfn_bench.py");
}
BENCHMARK(BM_DfnHop)->Iterations(nuv::bench::kTimedHops)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
