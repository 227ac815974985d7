// Opening a model is dominated by the payload checksum, which reads every
// byte of the file once: CRC-32 throughput and a whole container read.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "../tests/cpp/support/model_file_builder.h"
#include "model_container/container/container_reader.h"
#include "model_container/container/deserialization/crc32.h"

namespace {

// Seeded with 1, so every run and every size draws the same bytes; each byte keeps only the low 8
// bits of a 32-bit draw, because the cast goes through std::byte's unsigned char.
std::vector<std::byte> random_bytes(std::size_t n) {
  std::mt19937 random(1);
  std::vector<std::byte> bytes(n);
  for (auto& b : bytes) b = static_cast<std::byte>(random());
  return bytes;
}

// Bytes processed counts the whole buffer once per iteration, so the reported rate is checksum
// throughput, from a 64-byte call up to 16 MiB.
void BM_Crc32Sliced(benchmark::State& state) {
  const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nuv::crc32(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Sliced)->Arg(64)->Arg(4096)->Arg(1 << 20)->Arg(16 << 20)->MinTime(0.5);

// Run only at 1 MiB, to set against the same size of BM_Crc32Sliced.
void BM_Crc32Bytewise(benchmark::State& state) {
  const auto data = random_bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(nuv::crc32_bytewise(data.data(), data.size()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Crc32Bytewise)->Arg(1 << 20)->MinTime(0.5);

// The container is built once, outside the timed loop; argument 0 times a read with an empty
// payload, and 8 << 20 one with an 8 MiB payload.
void BM_ReadContainer(benchmark::State& state) {
  const auto file = nuv::testing::assemble_container(nuv::testing::passthrough_section("bench"),
                                                     random_bytes(static_cast<std::size_t>(state.range(0))));
  const nuv::testing::AlignedBytes bytes(file);
  for (auto _ : state) {
    auto model = nuv::deserialize_model_container(bytes.data(), bytes.size());
    // The model goes out of scope at the end of each iteration, so its destruction is timed along
    // with the read.
    benchmark::DoNotOptimize(model);
  }
  // The rate uses the whole file size, headers included, so even the empty-payload case reports a
  // nonzero throughput.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_ReadContainer)->Arg(0)->Arg(8 << 20)->MinTime(0.5);

}  // namespace

BENCHMARK_MAIN();
