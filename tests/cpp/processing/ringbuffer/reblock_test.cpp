/*
 * Tests the setup for re-blocking audio that arrives in calls of one block size into hops of
 * another. It checks the latency this adds, and the hop scratch and input ring that setup builds.
 * A simulation pushes each call into the input ring, moves whole hops unchanged into an output
 * ring prefilled with the latency, and pops the call's length back out. It asserts that neither
 * ring overflows or underflows and that the output is the input delayed by exactly the latency.
 * Calls in that scheme must not allocate.
 */
#include "processing/ringbuffer/reblock.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

#include "support/allocation_counter.h"

namespace nuv::processing {
namespace {

// The largest remainder of k * B modulo H over one common period, walked term by term.
std::size_t walked_latency(std::size_t b, std::size_t h) {
  std::size_t largest = 0;
  // After lcm(b, h) / b blocks the total is a multiple of h again, so the remainders repeat from
  // there. For b 100 and h 160, lcm 800 gives period 8, and the remainders are 100, 40, 140, 80,
  // 20, 120 and 60; the largest is 140.
  const std::size_t period = std::lcm(b, h) / b;
  for (std::size_t k = 1; k < period; ++k) largest = std::max(largest, (k * b) % h);
  return largest;
}

TEST(ReblockLatency, KnownBlockAndHopPairs) {
  struct Case {
    std::size_t block, hop;
    bool variable;
    std::size_t latency;
  };
  // Fixed blocks give hop − gcd: 100 with 160 gives 160 − 20 = 140, and 1024 with 512 gives 0.
  // Variable blocks always give hop − 1.
  const Case cases[] = {
      {480, 480, false, 0},  {128, 512, false, 384}, {480, 512, false, 480}, {100, 160, false, 140},
      {1024, 512, false, 0}, {480, 480, true, 479},  {1, 480, true, 479},    {4096, 480, true, 479},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(reblock_latency(c.block, c.hop, c.variable), c.latency)
        << "block " << c.block << " hop " << c.hop << " variable " << c.variable;
  }
}

TEST(ReblockLatency, FixedBlocksLoseHopMinusGcd) {
  for (std::size_t b = 1; b <= 200; ++b) {
    for (std::size_t h = 1; h <= 200; ++h) {
      const std::size_t latency = reblock_latency(b, h, false);
      ASSERT_EQ(latency, walked_latency(b, h)) << "block " << b << " hop " << h;
      // The closed form is checked against the walk for every pair up to 200.
      ASSERT_EQ(latency, h - std::gcd(b, h)) << "block " << b << " hop " << h;
    }
  }
}

TEST(ReblockSetup, BuildsScratchAndInputRing) {
  ReblockState state;
  // Block 100, hop 160, fixed blocks: latency 140, as in the walk above.
  ASSERT_TRUE(reblock_setup(state, 100, 160, false));
  EXPECT_EQ(state.block_size, 100u);
  EXPECT_EQ(state.hop_size, 160u);
  EXPECT_FALSE(state.variable_block_size);
  EXPECT_EQ(state.reblock_latency, 140u);
  EXPECT_EQ(state.hop_scratch, std::vector<float>(160, 0.0f));
  ASSERT_TRUE(state.input_ring.has_value());
  // The input ring holds one block plus the latency, 100 + 140. In the variable case below it
  // holds 480 + 479 = 959.
  EXPECT_EQ(state.input_ring->capacity(), 240u);
  EXPECT_EQ(state.input_ring->len(), 0u);
}

TEST(ReblockSetup, ZeroSizesFailAndChangeNothing) {
  ReblockState state;
  ASSERT_TRUE(reblock_setup(state, 480, 480, true));
  // Each zero size is refused, and the earlier setup for 480 and 480 with variable blocks stays as
  // it was.
  for (auto [block, hop] : {std::pair<std::size_t, std::size_t>{0, 480}, {480, 0}, {0, 0}}) {
    EXPECT_FALSE(reblock_setup(state, block, hop, false));
    EXPECT_EQ(state.block_size, 480u);
    EXPECT_EQ(state.hop_size, 480u);
    EXPECT_TRUE(state.variable_block_size);
    EXPECT_EQ(state.reblock_latency, 479u);
    EXPECT_EQ(state.hop_scratch.size(), 480u);
    EXPECT_EQ(state.input_ring->capacity(), 959u);
  }
}

// Runs the owner's re-blocking scheme with an identity hop: random call lengths under the
// block-size rule never overflow or underflow a ring, the input ring always holds less than
// a hop after a call, and the output is the input delayed by exactly the latency.
void simulate(std::size_t block, std::size_t hop, bool variable, std::mt19937& rng) {
  ReblockState state;
  ASSERT_TRUE(reblock_setup(state, block, hop, variable));
  const std::size_t latency = state.reblock_latency;
  // The output ring starts with the latency in zeros and has room for one more block, so pushing
  // whole hops and popping the call's length stay within it.
  LocalRingBuffer<float> output(block + latency, latency);

  std::vector<float> sent;
  std::vector<float> received;
  std::vector<float> buffer(block);
  float next = 1.0f;
  for (int call = 0; call < 200; ++call) {
    // Variable calls send 0 to block samples each, and fixed calls send exactly one block.
    const std::size_t n = variable ? rng() % (block + 1) : block;
    std::span<float> io(buffer.data(), n);
    for (float& v : io) {
      v = next++;
      sent.push_back(v);
    }
    ASSERT_TRUE(state.input_ring->push(io)) << "input overflow, block " << block << " hop " << hop;
    // Only whole hops move on. Whatever is left stays in the input ring for the next call.
    while (state.input_ring->len() >= hop) {
      ASSERT_TRUE(state.input_ring->pop(state.hop_scratch));
      ASSERT_TRUE(output.push(state.hop_scratch)) << "output overflow";
    }
    ASSERT_LT(state.input_ring->len(), hop);
    // Each call gets back exactly as many samples as it sent, so the output ring must already hold
    // them.
    ASSERT_TRUE(output.pop(io)) << "output underflow, block " << block << " hop " << hop;
    received.insert(received.end(), io.begin(), io.end());
  }
  ASSERT_EQ(received.size(), sent.size());
  for (std::size_t i = 0; i < received.size(); ++i) {
    // The first latency samples received are the output ring's prefill zeros. After that, sample i
    // is what was sent at i − latency.
    const float expected = i < latency ? 0.0f : sent[i - latency];
    ASSERT_EQ(received[i], expected) << "sample " << i << ", block " << block << " hop " << hop;
  }
}

TEST(Reblocking, RandomCallsNeverFailAndDelayByTheLatency) {
  std::mt19937 rng(42);
  for (int trial = 0; trial < 300; ++trial) {
    // Random pairs from 1 to 300, then fixed pairs that include the extremes of block 1 with hop
    // 480 and block 480 with hop 1.
    const std::size_t block = 1 + rng() % 300;
    const std::size_t hop = 1 + rng() % 300;
    simulate(block, hop, false, rng);
    simulate(block, hop, true, rng);
  }
  for (auto [block, hop] : {std::pair<std::size_t, std::size_t>{480, 480},
                            {128, 512},
                            {480, 512},
                            {100, 160},
                            {1024, 512},
                            {441, 480},
                            {1, 480},
                            {480, 1}}) {
    simulate(block, hop, false, rng);
    simulate(block, hop, true, rng);
  }
}

TEST(Reblocking, CallsDoNotAllocate) {
  ReblockState state;
  ASSERT_TRUE(reblock_setup(state, 100, 160, false));
  // The output ring is sized and prefilled as in the simulation, with block 100, latency 140 and
  // hop 160.
  LocalRingBuffer<float> output(100 + state.reblock_latency, state.reblock_latency);
  std::vector<float> block(100, 0.5f);
  // Only allocations during the calls are counted; setup and buffers were made above.
  const nuv::testing::AllocationScope scope;
  for (int call = 0; call < 50; ++call) {
    ASSERT_TRUE(state.input_ring->push(block));
    while (state.input_ring->len() >= state.hop_size) {
      ASSERT_TRUE(state.input_ring->pop(state.hop_scratch));
      ASSERT_TRUE(output.push(state.hop_scratch));
    }
    ASSERT_TRUE(output.pop(block));
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

}  // namespace
}  // namespace nuv::processing
