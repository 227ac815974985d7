/*
 * Tests a writer/reader pair that shares fixed-capacity windows. The writer appends elements into
 * a ring that keeps only the newest `capacity` of them, and publish() makes that window the one
 * read_latest() returns. The reader gets a pointer to a WindowSlot whose first `filled` elements
 * hold the window and whose tail is zero. publish_cleared() drops pending elements and publishes
 * an empty window. The tests cover the initial state, rolling, overflow, coalesced publishes,
 * clearing, zero capacity, allocation-free use and concurrent reads.
 */
#include "processing/window_exchange/window_exchange.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <complex>
#include <cstdint>
#include <thread>
#include <vector>

#include "support/allocation_counter.h"

namespace nuv::processing {
namespace {

using ::testing::ElementsAre;

// Before any publish the reader still gets a non-null slot, all zero with filled 0, and the same
// pointer on a second read.
TEST(WindowExchange, FirstReadIsAZeroWindowAndRepeats) {
  auto [writer, reader] = make_window_exchange<float>(4);
  const WindowSlot<float>* first = reader.read_latest();
  ASSERT_NE(first, nullptr);
  EXPECT_THAT(first->buffer, ElementsAre(0, 0, 0, 0));
  EXPECT_EQ(first->filled, 0u);
  EXPECT_EQ(reader.read_latest(), first);
}

// With capacity 6 and hops of 2, the first window is a,b plus a zero tail. Adding c and d pushes a
// out, so the second window is 3 to 8 and full.
TEST(WindowExchange, RollingWindowOfTheNewestElements) {
  auto [writer, reader] = make_window_exchange<float>(6);
  const std::vector<std::vector<float>> hops{{1, 2}, {3, 4}, {5, 6}, {7, 8}};  // a, b, c, d
  writer.append(hops[0]);
  writer.publish();
  writer.append(hops[1]);
  writer.publish();
  const WindowSlot<float>* window = reader.read_latest();
  EXPECT_THAT(window->buffer, ElementsAre(1, 2, 3, 4, 0, 0));
  EXPECT_EQ(window->filled, 4u);
  writer.append(hops[2]);
  writer.publish();
  writer.append(hops[3]);
  writer.publish();
  window = reader.read_latest();
  EXPECT_THAT(window->buffer, ElementsAre(3, 4, 5, 6, 7, 8));
  EXPECT_EQ(window->filled, 6u);
}

// The nine pending elements 9,1..8 exceed capacity 6, so 9, 1 and 2 are dropped. An append of
// exactly six then replaces the whole window.
TEST(WindowExchange, OverlongAppendKeepsTheLastCapacityElements) {
  auto [writer, reader] = make_window_exchange<float>(6);
  writer.append(std::vector<float>{9});
  writer.append(std::vector<float>{1, 2, 3, 4, 5, 6, 7, 8});
  writer.publish();
  EXPECT_THAT(reader.read_latest()->buffer, ElementsAre(3, 4, 5, 6, 7, 8));
  writer.append(std::vector<float>{10, 11, 12, 13, 14, 15});  // exactly the capacity
  writer.publish();
  EXPECT_THAT(reader.read_latest()->buffer, ElementsAre(10, 11, 12, 13, 14, 15));
}

// Publishes are not queued: the reader sees only the newest one, which still holds both appends.
TEST(WindowExchange, TwoPublishesThenOneReadGiveTheSecond) {
  auto [writer, reader] = make_window_exchange<float>(3);
  writer.append(std::vector<float>{1});
  writer.publish();
  writer.append(std::vector<float>{2});
  writer.publish();
  const WindowSlot<float>* window = reader.read_latest();
  EXPECT_THAT(window->buffer, ElementsAre(1, 2, 0));
  EXPECT_EQ(window->filled, 2u);
}

// The pending {4,4} is discarded, never published, and the ring empties. The next append therefore
// starts again at index 0.
TEST(WindowExchange, PublishClearedEmptiesTheWindow) {
  auto [writer, reader] = make_window_exchange<std::complex<float>>(3);
  writer.append(std::vector<std::complex<float>>{{1, 1}, {2, 2}, {3, 3}});
  writer.publish();
  EXPECT_EQ(reader.read_latest()->filled, 3u);
  writer.append(std::vector<std::complex<float>>{{4, 4}});  // pending, never published
  writer.publish_cleared();
  const auto* cleared = reader.read_latest();
  EXPECT_EQ(cleared->filled, 0u);
  for (auto v : cleared->buffer) EXPECT_EQ(v, std::complex<float>{});
  EXPECT_EQ(writer.ring().len(), 0u);
  writer.append(std::vector<std::complex<float>>{{5, 5}});
  writer.publish();
  const auto* next = reader.read_latest();
  EXPECT_EQ(next->filled, 1u);
  EXPECT_EQ(next->buffer[0], (std::complex<float>{5, 5}));
  EXPECT_EQ(next->buffer[1], std::complex<float>{});
}

TEST(WindowExchange, ZeroCapacityIsAProgrammingError) {
  EXPECT_THAT([] { make_window_exchange<float>(0); },
              ::testing::ThrowsMessage<FatalError>(::testing::StrEq("assertion failed: capacity > 0")));
}

// Twenty hops of 481 wrap the 3848-element ring more than twice. The scope starts after
// construction, so only the loop and the clear are counted.
TEST(WindowExchange, AppendPublishAndReadDoNotAllocate) {
  auto [writer, reader] = make_window_exchange<std::complex<float>>(481 * 8);
  std::vector<std::complex<float>> hop(481, {0.5f, -0.5f});
  const nuv::testing::AllocationScope scope;
  for (int i = 0; i < 20; ++i) {
    writer.append(hop);
    writer.publish();
    reader.read_latest();
  }
  writer.publish_cleared();
  EXPECT_EQ(scope.allocations(), 0u);
}

// Bounded in time and meant to run under ThreadSanitizer too (ctest -R Concurrent in a
// build configured with -DNUV_TSAN=ON). The writer streams consecutive integers in hops of
// an odd length; every window the reader sees must be a run of consecutive values, zero
// tail included, and never older than the previous one.
TEST(WindowExchangeConcurrent, ReaderOnlySeesWholeWindows) {
  // 257 = 6 * 37 + 35, so a full window begins partway through a hop.
  constexpr std::size_t kCapacity = 257;
  constexpr std::size_t kHop = 37;
  auto [writer, reader] = make_window_exchange<std::uint64_t>(kCapacity);
  std::atomic<bool> done{false};
  // Written only by the collector thread and read here only after join().
  std::uint64_t last_value = 0;
  // Names from a structured binding are captured through an explicit init-capture.
  std::thread collector([&, &writer = writer] {
    std::vector<std::uint64_t> hop(kHop);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(700);
    while (std::chrono::steady_clock::now() < end) {
      for (int burst = 0; burst < 32; ++burst) {
        for (auto& v : hop) v = ++last_value;
        writer.append(hop);
        writer.publish();
      }
    }
    done.store(true, std::memory_order_release);
  });
  std::uint64_t newest_seen = 0;
  bool finished = false;
  while (!finished) {
    finished = done.load(std::memory_order_acquire);
    const WindowSlot<std::uint64_t>* window = reader.read_latest();
    ASSERT_NE(window, nullptr);
    ASSERT_EQ(window->capacity(), kCapacity);
    const std::size_t filled = window->filled;
    ASSERT_LE(filled, kCapacity);
    for (std::size_t i = 1; i < filled; ++i) ASSERT_EQ(window->buffer[i], window->buffer[i - 1] + 1) << "torn window";
    for (std::size_t i = filled; i < kCapacity; ++i) ASSERT_EQ(window->buffer[i], 0u) << "stale tail";
    if (filled > 0) {
      // Values count up from 1 and each hop of 37 ends on a multiple of 37, so a whole published
      // window ends on one.
      ASSERT_EQ(window->buffer[filled - 1] % kHop, 0u) << "a window ends on a whole hop";
      ASSERT_GE(window->buffer[filled - 1], newest_seen);
      newest_seen = window->buffer[filled - 1];
    }
  }
  collector.join();
  EXPECT_EQ(newest_seen, last_value);
}

}  // namespace
}  // namespace nuv::processing
