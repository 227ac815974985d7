// The FastEnhancer's cost per hop, through its enhancement runner (see
// enhancement_hops.h). The model comes from NUV_FAST_ENHANCER_BENCH_MODEL
// (bench/fast_enhancer_bench.py generates the realistic one: 16000 Hz, FFT 512, hop 256,
// C 32, S 4, T 3, three encoder and decoder layers, three RnnFormer blocks of D 32, E 32).
#include "enhancement_hops.h"

namespace {

void BM_FastEnhancerHop(benchmark::State& state) {
  nuv::bench::time_enhancement_hops(state, "NUV_FAST_ENHANCER_BENCH_MODEL", "bench/fast_enhancer_bench.py");
}
BENCHMARK(BM_FastEnhancerHop)->Iterations(nuv::bench::kTimedHops)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
