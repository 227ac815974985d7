// Element-moving operations on the shapes the networks use: block moves, the tiled
// transpose, the permute kernels against the general strided loop, padding and
// concatenation. Bytes processed count one read and one write per element.

#include <benchmark/benchmark.h>

#include <vector>

#include "tensor_engine/arena/arenas.h"
#include "tensor_engine/tensor/ops/concat.h"
#include "tensor_engine/tensor/ops/copy.h"
#include "tensor_engine/tensor/ops/pad.h"
#include "tensor_engine/tensor/ops/permute.h"
#include "tensor_engine/tensor/ops/transpose.h"

namespace {

using nuv::Arenas;
using nuv::Tensor;

// Values repeat every 1000 elements; a copy does not depend on them, but they keep the buffers
// from being all zeros.
std::vector<float> filled(std::size_t n) {
  std::vector<float> values(n);
  for (std::size_t i = 0; i < n; ++i) values[i] = static_cast<float>(i % 1000);
  return values;
}

void set_bytes(benchmark::State& state, std::size_t elements) {
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * elements * 2 * sizeof(float)));
}

// Both sides are dense [96, 481], so this is the baseline the windowed and transposed copies
// compare against.
void BM_CopyContiguous(benchmark::State& state) {
  const std::size_t n = 96 * 481;
  std::vector<float> src = filled(n);
  std::vector<float> dst(n);
  const Tensor in = Tensor::borrow(src.data(), n, {96, 481});
  Tensor out = Tensor::borrow(dst.data(), n, {96, 481});
  for (auto _ : state) {
    nuv::copy_strided(out, in);
    benchmark::DoNotOptimize(dst.data());
  }
  set_bytes(state, n);
}
BENCHMARK(BM_CopyContiguous);

void BM_CopyFromWindow(benchmark::State& state) {
  // Rows 0..95 and columns 1..480 of a [96, 481] matrix: unit inner stride.
  std::vector<float> src = filled(96 * 481);
  std::vector<float> dst(96 * 480);
  Tensor whole = Tensor::borrow(src.data(), src.size(), {96, 481});
  // Each row is still 480 contiguous floats, but rows start 481 floats apart, so the source is no
  // longer one block.
  const Tensor in = whole.slice({{0, nuv::kOpenEnd}, {1, nuv::kOpenEnd}});
  Tensor out = Tensor::borrow(dst.data(), dst.size(), {96, 480});
  for (auto _ : state) {
    nuv::copy_strided(out, in);
    benchmark::DoNotOptimize(dst.data());
  }
  set_bytes(state, dst.size());
}
BENCHMARK(BM_CopyFromWindow);

void BM_CopyFromTransposedView(benchmark::State& state) {
  std::vector<float> src = filled(96 * 481);
  std::vector<float> dst(96 * 481);
  // Strides {0, 0, 1, 481} make element (i, j) read src[j * 481 + i], the transpose of the [96,
  // 481] buffer; e.g. out[1][0] reads src[1] and out[0][1] reads src[481], so consecutive writes
  // read 481 floats apart.
  const Tensor in = Tensor::borrow_strided(src.data(), src.size(), 2, {1, 1, 481, 96}, {0, 0, 1, 481});
  Tensor out = Tensor::borrow(dst.data(), dst.size(), {481, 96});
  for (auto _ : state) {
    nuv::copy_strided(out, in);
    benchmark::DoNotOptimize(dst.data());
  }
  set_bytes(state, dst.size());
}
BENCHMARK(BM_CopyFromTransposedView);

// The output is taken from the 4 MiB stack arena each iteration; the largest shape, 481 × 256
// floats, needs 492 544 bytes.
void BM_Transpose2d(benchmark::State& state) {
  const auto rows = static_cast<std::size_t>(state.range(0));
  const auto cols = static_cast<std::size_t>(state.range(1));
  std::vector<float> src = filled(rows * cols);
  const Tensor in = Tensor::borrow(src.data(), src.size(), {rows, cols});
  auto arenas = Arenas::create_or_fatal(0, 1 << 22, 0);
  for (auto _ : state) {
    Tensor out = nuv::transpose(in, *arenas, 0, 1);
    benchmark::DoNotOptimize(out.data());
  }
  set_bytes(state, src.size());
}
BENCHMARK(BM_Transpose2d)->Args({64, 64})->Args({96, 481})->Args({481, 256});

// [1, C, T, F] = [1, 64, 10, 96] to [1, T, F, C] and back, kernel against general loop.
void BM_PermuteChannelsLast(benchmark::State& state) {
  // In the strided case the source is twice as long and every stride is doubled ({122880, 1920,
  // 192, 2}), so every other float is read and no axis has unit stride.
  const bool strided = state.range(0) != 0;
  const std::size_t n = 64 * 10 * 96;
  std::vector<float> src = filled(strided ? n * 2 : n);
  const Tensor in = strided ? Tensor::borrow_strided(src.data(), src.size(), 4, {1, 64, 10, 96},
                                                     {2 * 64 * 10 * 96, 2 * 10 * 96, 2 * 96, 2})
                            : Tensor::borrow(src.data(), n, {1, 64, 10, 96});
  auto arenas = Arenas::create_or_fatal(0, 1 << 22, 0);
  for (auto _ : state) {
    Tensor out = nuv::permute(in, *arenas, {0, 2, 3, 1});
    benchmark::DoNotOptimize(out.data());
  }
  // Counts n, the elements actually read, not the doubled buffer.
  set_bytes(state, n);
  state.SetLabel(strided ? "general loop (strided input)" : "kernel 4d_a");
}
BENCHMARK(BM_PermuteChannelsLast)->Arg(0)->Arg(1);

void BM_PadConvolutionInput(benchmark::State& state) {
  // Causal time padding and one bin each side of [1, 16, 3, 96].
  const std::size_t n = 16 * 3 * 96;
  std::vector<float> src = filled(n);
  const Tensor in = Tensor::borrow(src.data(), n, {1, 16, 3, 96});
  auto arenas = Arenas::create_or_fatal(0, 1 << 20, 0);
  // The argument (0 or 2) is the only field that varies, so the two cases differ only in the
  // causal time padding.
  const nuv::Padding padding{1, 1, static_cast<std::size_t>(state.range(0)), 0};
  for (auto _ : state) {
    Tensor out = nuv::pad(in, padding, arenas->stack());
    benchmark::DoNotOptimize(out.data());
  }
  // Only the input elements are counted, so the zeros the padding writes add to the time but not
  // to the bytes.
  set_bytes(state, n);
}
BENCHMARK(BM_PadConvolutionInput)->Arg(0)->Arg(2);

void BM_ConcatChannels(benchmark::State& state) {
  const std::size_t n = 32 * 10 * 96;
  std::vector<float> a = filled(n);
  std::vector<float> b = filled(n);
  const Tensor ta = Tensor::borrow(a.data(), n, {1, 32, 10, 96});
  const Tensor tb = Tensor::borrow(b.data(), n, {1, 32, 10, 96});
  auto arenas = Arenas::create_or_fatal(0, 1 << 20, 0);
  for (auto _ : state) {
    // With two [1, 32, 10, 96] inputs, axis 1 stacks them as channels and axis -1 joins them along
    // the last axis, interleaving their rows in the output.
    Tensor out = nuv::concat(arenas->stack(), ta, tb, static_cast<std::int64_t>(state.range(0)));
    benchmark::DoNotOptimize(out.data());
  }
  // Both inputs are read and written once, hence 2 × n elements.
  set_bytes(state, 2 * n);
}
BENCHMARK(BM_ConcatChannels)->Arg(1)->Arg(-1);

}  // namespace

BENCHMARK_MAIN();
