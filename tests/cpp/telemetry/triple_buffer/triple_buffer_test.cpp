/*
 * Tests a triple buffer made by make_triple_buffer, which returns a writer half and a reader half
 * sharing three slots, each starting as a copy of the given value. The single-threaded cases pin
 * down the hand-off: publish makes a value available, read_new takes it at most once, read_latest
 * keeps returning the current front slot, and an untaken value is replaced by a newer one or
 * folded into it by publish_accumulating. The concurrent cases run a producer thread for a fixed
 * time against a reader on the test thread. They fill every element of a slot with one number, so
 * a half-written slot shows up as unequal elements, and they check that no value or accumulated
 * count is lost.
 */
#include "telemetry/triple_buffer/triple_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

#include "support/allocation_counter.h"

namespace nuv::telemetry {
namespace {

TEST(TripleBuffer, FreshBufferHasNothingToRead) {
  auto [writer, reader] = make_triple_buffer(0);
  EXPECT_EQ(reader.read_new(), nullptr);
  EXPECT_EQ(reader.read_latest(), nullptr);
  // The writer starts on slot 0 and the reader on slot 1, so slot 2 is the one between them; with
  // nothing published, both reads return null.
  EXPECT_EQ(writer.back_index(), 0);
  EXPECT_EQ(reader.front_index(), 1);
}

TEST(TripleBuffer, ReadNewTakesEachValueOnce) {
  auto [writer, reader] = make_triple_buffer(0);
  writer.publish(7);
  // The pointer refers to the reader's front slot; the second read_new returns null because that
  // value was already taken.
  const int* value = reader.read_new();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 7);
  EXPECT_EQ(reader.read_new(), nullptr);
}

TEST(TripleBuffer, ReadLatestKeepsGivingTheSameSlot) {
  auto [writer, reader] = make_triple_buffer(0);
  writer.publish(3);
  const int* first = reader.read_latest();
  const int* second = reader.read_latest();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
  EXPECT_EQ(*second, 3);
  // read_latest also takes the pending value, so read_new has nothing left to hand out.
  EXPECT_EQ(reader.read_new(), nullptr);
}

TEST(TripleBuffer, UntakenValueIsReplacedByTheNewest) {
  auto [writer, reader] = make_triple_buffer(0);
  writer.publish(1);
  writer.publish(2);
  // Value 1 was never taken, so publishing 2 replaces it and the reader only ever sees 2.
  const int* value = reader.read_new();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(*value, 2);
}

// The three indices stay a permutation of 0, 1, 2 through any interleaving.
TEST(TripleBuffer, WriterReaderAndMiddleStayDistinct) {
  auto [writer, reader] = make_triple_buffer(0);
  int next = 0;
  for (int step = 0; step < 200; ++step) {
    // The selector mixes all four operations irregularly: steps 0, 1, 2, 3 and 4 give 0, 7 % 4 =
    // 3, 14 % 4 = 2, 22 % 4 = 2 and 29 % 4 = 1.
    switch ((step * 7 + step / 3) % 4) {
      case 0:
        writer.publish(++next);
        break;
      case 1:
        reader.read_new();
        break;
      case 2:
        reader.read_latest();
        break;
      default:
        // This is the two-step form of publish: the value is written straight into the writer's
        // slot, then handed over.
        writer.back() = ++next;
        writer.publish_back();
        break;
    }
    // Only the writer's and the reader's indices are visible here; they must differ and stay below
    // 3.
    EXPECT_NE(writer.back_index(), reader.front_index());
    ASSERT_LT(writer.back_index(), 3);
    ASSERT_LT(reader.front_index(), 3);
  }
  // After the shuffle, a final publish must still reach the reader and become the front value.
  writer.publish(-1);
  ASSERT_NE(reader.read_new(), nullptr);
  EXPECT_EQ(*reader.read_latest(), -1);
}

struct Tally {
  std::uint64_t calls = 0;
  std::uint64_t newest = 0;
};

TEST(TripleBuffer, AccumulatingPublishFoldsUntakenValues) {
  auto [writer, reader] = make_triple_buffer(Tally{});
  Tally last{};
  // writer is captured through an init-capture because a structured binding cannot be captured
  // directly before C++20. last is the tally the writer believes the buffer holds.
  auto publish_call = [&, &writer = writer](std::uint64_t id) {
    const Tally fresh{1, id};
    // accumulated adds this call to the last tally, so it is correct only while that tally is
    // still untaken; the callback's pending flag picks between the two.
    const Tally accumulated{last.calls + 1, id};
    const bool untaken =
        writer.publish_accumulating([&](Tally& slot, bool pending) { slot = pending ? accumulated : fresh; });
    // The return value is taken to say which of the two was written; last must mirror it, or the
    // next fold starts from the wrong count.
    last = untaken ? accumulated : fresh;
  };
  publish_call(1);  // nothing pending: fresh
  publish_call(2);  // 1 untaken: folded in
  publish_call(3);
  // Calls 1 to 3 were folded: call 1 gives {1,1}, call 2 gives {2,2} and call 3 gives {3,3}, so
  // one take reports three calls.
  const Tally* taken = reader.read_new();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->calls, 3u);
  EXPECT_EQ(taken->newest, 3u);
  publish_call(4);  // taken since: fresh again
  taken = reader.read_new();
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(taken->calls, 1u);
  EXPECT_EQ(taken->newest, 4u);
}

TEST(TripleBuffer, PublishAndReadDoNotAllocate) {
  // The buffer is built before the scope opens, so only allocations made by publishing and reading
  // are counted.
  auto [writer, reader] = make_triple_buffer(std::array<double, 64>{});
  std::array<double, 64> value{};
  const nuv::testing::AllocationScope scope;
  for (int i = 0; i < 100; ++i) {
    value.fill(i);
    writer.publish(value);
    writer.publish_accumulating([&](std::array<double, 64>& slot, bool) { slot = value; });
    reader.read_new();
    reader.read_latest();
  }
  EXPECT_EQ(scope.allocations(), 0u);
}

TEST(TripleBuffer, HalvesMayBeReleasedInEitherOrder) {
  auto halves = make_triple_buffer(std::array<int, 4>{});
  // The reader is moved out first and the writer is destroyed in the inner block, so the reader
  // must still see the value published before the writer went away.
  auto reader = std::move(halves.reader);
  {
    auto writer = std::move(halves.writer);
    writer.publish({1, 2, 3, 4});
  }
  const auto* value = reader.read_new();
  ASSERT_NE(value, nullptr);
  EXPECT_EQ((*value)[3], 4);
}

// Concurrent tests: bounded in time and meant to run under ThreadSanitizer too
// (ctest -R Concurrent in a build configured with -DNUV_TSAN=ON).
constexpr auto kStressTime = std::chrono::milliseconds(700);

struct Block {
  std::array<std::uint64_t, 61> values;  // odd size: the slot spans several cache lines
};

// The producer writes 64 values between clock checks, so most iterations skip the clock read.
// published is touched only by the producer until join.
TEST(TripleBufferConcurrent, ReaderNeverSeesAMixedSlot) {
  auto [writer, reader] = make_triple_buffer(Block{});
  std::atomic<bool> done{false};
  std::uint64_t published = 0;
  std::thread producer([&, &writer = writer] {
    const auto end = std::chrono::steady_clock::now() + kStressTime;
    while (std::chrono::steady_clock::now() < end) {
      for (int burst = 0; burst < 64; ++burst) {
        ++published;
        writer.back().values.fill(published);
        writer.publish_back();
      }
    }
    done.store(true, std::memory_order_release);
  });
  std::uint64_t seen = 0;
  std::uint64_t reads = 0;
  bool finished = false;
  while (!finished) {
    // The acquire load pairs with the producer's release store, so the read after done is seen
    // also sees the producer's last publish_back.
    finished = done.load(std::memory_order_acquire);  // one more read after the writer stops
    // Reads alternate between read_new and read_latest, so both paths race with the writer.
    const Block* block = (reads % 2 == 0) ? reader.read_new() : reader.read_latest();
    ++reads;
    if (block == nullptr) continue;
    const std::uint64_t v = block->values[0];
    for (std::uint64_t x : block->values) ASSERT_EQ(x, v) << "mixed slot";
    ASSERT_GE(v, seen) << "went back in time";
    seen = v;
  }
  producer.join();
  // This holds only because of the extra read after done; without it, the last publish could go
  // unread.
  EXPECT_EQ(seen, published);  // the last value is never lost
  EXPECT_GT(published, 0u);
}

TEST(TripleBufferConcurrent, AccumulatedCountsAreConserved) {
  struct Snapshot {
    std::uint64_t calls = 0;
    std::uint64_t sum = 0;
    std::uint64_t newest = 0;
    std::array<std::uint64_t, 13> stamp{};  // every entry = newest: shows a torn slot
  };
  auto [writer, reader] = make_triple_buffer(Snapshot{});
  std::atomic<bool> done{false};
  std::uint64_t calls = 0;
  std::uint64_t sum = 0;
  std::thread producer([&, &writer = writer] {
    Snapshot last{};
    const auto end = std::chrono::steady_clock::now() + kStressTime;
    while (std::chrono::steady_clock::now() < end) {
      for (int burst = 0; burst < 64; ++burst) {
        ++calls;
        // amount cycles through 1 to 7 (call 1 gives 2, call 6 gives 7), so the sum check catches
        // a lost or doubled call that a count of calls alone might miss.
        const std::uint64_t amount = calls % 7 + 1;
        sum += amount;
        Snapshot fresh{1, amount, calls, {}};
        fresh.stamp.fill(calls);
        // accumulated is this call plus whatever the previous untaken snapshot already carried, in
        // both calls and sum.
        Snapshot accumulated = fresh;
        accumulated.calls += last.calls;
        accumulated.sum += last.sum;
        const bool untaken =
            writer.publish_accumulating([&](Snapshot& slot, bool pending) { slot = pending ? accumulated : fresh; });
        last = untaken ? accumulated : fresh;
      }
    }
    done.store(true, std::memory_order_release);
  });
  std::uint64_t taken_calls = 0;
  std::uint64_t taken_sum = 0;
  std::uint64_t newest = 0;
  bool finished = false;
  while (!finished) {
    finished = done.load(std::memory_order_acquire);
    const Snapshot* s = reader.read_new();
    if (s == nullptr) {
      std::this_thread::yield();
      continue;
    }
    for (std::uint64_t x : s->stamp) ASSERT_EQ(x, s->newest) << "mixed slot";
    ASSERT_GT(s->newest, newest);
    // Example: if the last take ended at call 10 and this one has newest 14, it must cover exactly
    // 4 calls, or a fold dropped or repeated one.
    ASSERT_EQ(s->newest - newest, s->calls) << "a take covers exactly the calls since the last one";
    newest = s->newest;
    taken_calls += s->calls;
    taken_sum += s->sum;
  }
  producer.join();
  // Untaken values are folded forward rather than dropped, so after the final read every call and
  // every amount has been counted exactly once.
  EXPECT_EQ(taken_calls, calls);
  EXPECT_EQ(taken_sum, sum);
  EXPECT_GT(calls, 0u);
}

}  // namespace
}  // namespace nuv::telemetry
