#include "processing/ringbuffer/reblock.h"

#include <numeric>

namespace nuv::processing {

std::size_t reblock_latency(std::size_t block_size, std::size_t hop_size, bool variable_block_size) {
  if (variable_block_size) return hop_size - 1;
  // The multiples of B modulo H are exactly the multiples of gcd(B, H) below H.
  return hop_size - std::gcd(block_size, hop_size);
}

bool reblock_setup(ReblockState& state, std::size_t block_size, std::size_t hop_size, bool variable_block_size) {
  if (block_size == 0 || hop_size == 0) return false;
  const std::size_t latency = reblock_latency(block_size, hop_size, variable_block_size);
  // Build everything before touching the state, so a failed allocation leaves it as it was.
  std::vector<float> scratch(hop_size, 0.0f);
  LocalRingBuffer<float> ring(block_size + latency, 0);
  state.block_size = block_size;
  state.hop_size = hop_size;
  state.variable_block_size = variable_block_size;
  state.hop_scratch = std::move(scratch);
  state.reblock_latency = latency;
  state.input_ring.emplace(std::move(ring));
  return true;
}

}  // namespace nuv::processing
