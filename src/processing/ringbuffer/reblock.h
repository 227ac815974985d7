#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "processing/ringbuffer/local_ring_buffer.h"

namespace nuv::processing {

// Re-blocking from the caller's block size B to the model hop H.
//
// Each call appends its n samples to the input ring; every whole hop is popped into
// hop_scratch, processed and pushed to the owner's output ring (capacity B + L, pre-filled
// with L zeros); then n samples are popped from the output ring. With n == B (fixed blocks)
// or n <= B (variable blocks) the input ring never overflows, holds fewer than H samples
// after each call, and the output ring always holds n samples when popped: the scheme adds
// exactly L samples of delay.
struct ReblockState {
  std::optional<LocalRingBuffer<float>> input_ring;  // capacity B + L, no pre-fill
  std::vector<float> hop_scratch;                    // one hop, worked on in place
  std::size_t block_size = 0;
  std::size_t hop_size = 0;
  std::size_t reblock_latency = 0;
  bool variable_block_size = false;
};

// The delay that re-blocking adds, in samples: H - 1 for variable blocks; for fixed blocks
// the largest remainder (k * B) mod H over one common period of B and H, which is
// H - gcd(B, H) (0 when H divides B). Both sizes must be at least 1.
std::size_t reblock_latency(std::size_t block_size, std::size_t hop_size, bool variable_block_size);

// Configures `state` for a block size and hop: stores them, makes a zeroed hop scratch,
// computes the latency and makes a fresh input ring. Allocates, so it belongs to
// initialisation. Returns false, leaving `state` unchanged, when either size is 0.
[[nodiscard]] bool reblock_setup(ReblockState& state, std::size_t block_size, std::size_t hop_size,
                                 bool variable_block_size);

}  // namespace nuv::processing
