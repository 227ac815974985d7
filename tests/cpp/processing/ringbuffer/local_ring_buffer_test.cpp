/*
 * Tests a fixed-capacity ring buffer that starts with a prefill of zero elements. push stores the
 * prefix that fits and reports whether all of it did. pop writes what it holds and reports whether
 * the whole request was met. peek, discard and clear work on the same read and write indices. A
 * randomized test runs every operation against a deque model across index wraps, checking length,
 * index ranges and the full-ring index gap. Other tests cover construction limits, complex
 * elements and allocation-free steady use.
 */
#include "processing/ringbuffer/local_ring_buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <complex>
#include <deque>
#include <numeric>
#include <random>
#include <vector>

#include "support/allocation_counter.h"

namespace nuv::processing {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// Consecutive values from start, so a sample's place in the stream can be read from its value.
std::vector<float> ramp(std::size_t n, float start = 1.0f) {
  std::vector<float> v(n);
  std::iota(v.begin(), v.end(), start);
  return v;
}

TEST(LocalRingBuffer, PrefillIsZerosAndPopsEmpty) {
  LocalRingBuffer<float> ring(10, 3);
  EXPECT_EQ(ring.len(), 3u);
  std::vector<float> out(3, 7.0f);
  EXPECT_TRUE(ring.pop(out));
  EXPECT_THAT(out, ElementsAre(0.0f, 0.0f, 0.0f));
  EXPECT_EQ(ring.len(), 0u);
  EXPECT_TRUE(ring.empty());
}

TEST(LocalRingBuffer, PushKeepsThePartThatFits) {
  LocalRingBuffer<float> ring(10, 3);
  const auto input = ramp(8);
  // 3 prefill zeros plus 8 pushed is 11 in a capacity of 10, so only 1 to 7 are stored and push
  // returns false.
  EXPECT_FALSE(ring.push(input));
  EXPECT_EQ(ring.len(), 10u);
  EXPECT_TRUE(ring.full());
  std::vector<float> out(10);
  EXPECT_TRUE(ring.pop(out));
  EXPECT_THAT(out, ElementsAre(0, 0, 0, 1, 2, 3, 4, 5, 6, 7));
}

TEST(LocalRingBuffer, ShortPopWritesOnlyWhatItHas) {
  LocalRingBuffer<float> ring(10, 0);
  ASSERT_TRUE(ring.push(ramp(10)));
  std::vector<float> out(12, -1.0f);
  // A request for 12 when 10 are held returns false. The 10 values are still written and removed,
  // and the last two slots keep -1.
  EXPECT_FALSE(ring.pop(out));
  EXPECT_THAT(out, ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, -1, -1));
  EXPECT_TRUE(ring.empty());
}

TEST(LocalRingBuffer, RefusesPrefillNotBelowCapacity) {
  // The prefill must be strictly below the capacity, so capacity 0 is refused for any prefill.
  EXPECT_THROW(LocalRingBuffer<float>(4, 4), FatalError);
  EXPECT_THROW(LocalRingBuffer<float>(0, 0), FatalError);
  EXPECT_THAT([] { LocalRingBuffer<float>(3, 5); },
              ::testing::ThrowsMessage<FatalError>(::testing::StrEq("assertion failed: latency < capacity")));
}

TEST(LocalRingBuffer, ClearRestoresPrefillWhereverTheIndicesStand) {
  // Capacity 5, prefill 2: pushing 3 fills it, and popping 4 leaves one element held.
  LocalRingBuffer<float> ring(5, 2);
  std::vector<float> out(4);
  ASSERT_TRUE(ring.push(ramp(3)));  // 0 0 1 2 3
  ASSERT_TRUE(ring.pop(out));       // leaves 3, the write position wrapped past the end
  // Clear restores 2 zero slots whatever the indices are, and the next push lands after them.
  ring.clear();
  EXPECT_EQ(ring.len(), 2u);
  ASSERT_TRUE(ring.push(ramp(3, 10.0f)));
  std::vector<float> all(5);
  ASSERT_TRUE(ring.pop(all));
  EXPECT_THAT(all, ElementsAre(0, 0, 10, 11, 12));
}

// Random pushes, pops, discards, peeks and clears against a plain deque model: the length
// formula, the lap bit (a full ring has indices exactly one capacity apart) and the contents.
TEST(LocalRingBuffer, MatchesAQueueModelAcrossIndexWraps) {
  // A fixed seed keeps the random sequence the same on every run.
  std::mt19937 rng(1234);
  for (std::size_t capacity : {1u, 2u, 3u, 7u, 16u}) {
    // The prefill steps 0, 2, 4 and so on while staying below the capacity, so capacity 1 is tried
    // only with prefill 0.
    for (std::size_t prefill = 0; prefill < capacity; prefill += 2) {
      LocalRingBuffer<float> ring(capacity, prefill);
      std::deque<float> model(prefill, 0.0f);
      float next = 1.0f;
      for (int step = 0; step < 3000; ++step) {
        const int op = static_cast<int>(rng() % 10);
        // n runs up to capacity + 2, so some requests exceed the whole ring.
        const std::size_t n = rng() % (capacity + 3);
        if (op < 4) {
          std::vector<float> in(n);
          for (float& v : in) v = next++;
          // Push reports success only when all n fit. The model keeps the prefix that fits, as the
          // ring is expected to.
          const bool fits = model.size() + n <= capacity;
          EXPECT_EQ(ring.push(in), fits);
          for (std::size_t i = 0; i < n && model.size() < capacity; ++i) model.push_back(in[i]);
        } else if (op < 8) {
          std::vector<float> out(n, -1.0f);
          // A pop of n succeeds only when at least n are held. On a short pop, slots past what was
          // held keep -1.
          const bool enough = model.size() >= n;
          EXPECT_EQ(ring.pop(out), enough);
          for (std::size_t i = 0; i < n; ++i) {
            if (model.empty()) {
              EXPECT_EQ(out[i], -1.0f);
            } else {
              EXPECT_EQ(out[i], model.front());
              model.pop_front();
            }
          }
        } else if (op == 8) {
          std::vector<float> out(capacity);
          // Peek copies everything held without removing it. After it, discard(n) removes at most
          // what is held, matching the model.
          const std::size_t got = ring.peek(out);
          ASSERT_EQ(got, model.size());
          for (std::size_t i = 0; i < got; ++i) EXPECT_EQ(out[i], model[i]);
          ring.discard(n);
          for (std::size_t i = 0; i < n && !model.empty(); ++i) model.pop_front();
        } else if (rng() % 8 == 0) {
          ring.clear();
          model.assign(prefill, 0.0f);
        }
        ASSERT_EQ(ring.len(), model.size());
        // Indices stay below twice the capacity. Equal indices then mean empty, and a gap of
        // exactly one capacity means full: for capacity 3, read 1 and write 4 mark a full ring.
        ASSERT_LT(ring.read_index(), 2 * capacity);
        ASSERT_LT(ring.write_index(), 2 * capacity);
        if (ring.full()) {
          const std::size_t gap = ring.write_index() > ring.read_index() ? ring.write_index() - ring.read_index()
                                                                         : ring.read_index() - ring.write_index();
          ASSERT_EQ(gap, capacity);
        }
      }
    }
  }
}

TEST(LocalRingBuffer, CarriesComplexValues) {
  // The one prefill element comes out as complex zero ahead of the pushed values.
  LocalRingBuffer<std::complex<float>> ring(4, 1);
  const std::vector<std::complex<float>> in{{1, 2}, {3, 4}};
  ASSERT_TRUE(ring.push(in));
  std::vector<std::complex<float>> out(3);
  ASSERT_TRUE(ring.pop(out));
  EXPECT_THAT(out, ElementsAreArray({std::complex<float>{0, 0}, {1, 2}, {3, 4}}));
}

TEST(LocalRingBuffer, PushPopClearDoNotAllocate) {
  LocalRingBuffer<float> ring(64, 10);
  std::vector<float> in = ramp(40);
  std::vector<float> out(40);
  // Allocations are counted only from here on, after the vectors above exist.
  const nuv::testing::AllocationScope scope;
  for (int i = 0; i < 100; ++i) {
    ASSERT_TRUE(ring.push(in));
    ASSERT_TRUE(ring.pop(out));
    ring.peek(out);
    ring.discard(1);
    // Every round starts from 10 prefill, so pushing 40 into a capacity of 64 always fits and
    // popping 40 always succeeds.
    ring.clear();
  }
  EXPECT_EQ(scope.allocations(), 0u);
  LocalRingBuffer<float> made_here(8, 0);  // construction does allocate: the hook is live
  EXPECT_GT(scope.allocations(), 0u);
}

}  // namespace
}  // namespace nuv::processing
