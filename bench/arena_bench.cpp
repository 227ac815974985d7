// Cost of the arena operations a network step makes many times per hop: a
// stack slot taken and given back, a heap block among live neighbours, and the
// Tensor record moved through a call.
#include <benchmark/benchmark.h>

#include <utility>
#include <vector>

#include "tensor_engine/arena/arenas.h"

namespace {

void BM_StackAllocRelease(benchmark::State& state) {
  auto arenas = nuv::Arenas::create_or_fatal(0, 1 << 20, 0);
  nuv::StackArena& stack = arenas->stack();
  for (auto _ : state) {
    nuv::Tensor a = stack.alloc({64, 32});
    nuv::Tensor b = stack.alloc_2d(16, 16);
    benchmark::DoNotOptimize(a.data());
    benchmark::DoNotOptimize(b.data());
  }
  state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(BM_StackAllocRelease);

// Best fit scans every record: with `live` blocks held, one more is taken and freed.
void BM_HeapAllocReleaseAmongLiveBlocks(benchmark::State& state) {
  auto arenas = nuv::Arenas::create_or_fatal(0, 0, 1 << 22);
  nuv::HeapArena& heap = arenas->heap();
  std::vector<nuv::Tensor> held;
  for (int64_t i = 0; i < state.range(0); ++i) held.push_back(heap.alloc_tensor({static_cast<std::size_t>(100 + i)}));
  for (auto _ : state) {
    nuv::Tensor t = heap.alloc_tensor({1000});
    benchmark::DoNotOptimize(t.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_HeapAllocReleaseAmongLiveBlocks)->Arg(0)->Arg(16)->Arg(62);

nuv::Tensor pass_through(nuv::Tensor t) { return t; }

void BM_TensorMove(benchmark::State& state) {
  nuv::Tensor t = nuv::Tensor::zeros({4, 8});
  for (auto _ : state) {
    t = pass_through(std::move(t));
    benchmark::DoNotOptimize(t.data());
  }
}
BENCHMARK(BM_TensorMove);

}  // namespace

BENCHMARK_MAIN();
