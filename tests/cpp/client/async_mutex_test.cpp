#include "client/async_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace nuv::client {
namespace {

TEST(AsyncMutex, GrantsAtOnceWhenFreeAndHandsOverInArrivalOrder) {
  AsyncMutex mutex;
  std::string granted;
  EXPECT_EQ(mutex.lock([&] { granted += 'a'; }), 0u);
  const auto b = mutex.lock([&] { granted += 'b'; });
  const auto c = mutex.lock([&] { granted += 'c'; });
  EXPECT_NE(b, 0u);
  EXPECT_NE(c, b);
  EXPECT_EQ(granted, "a");
  mutex.unlock();  // handed to b without becoming free
  EXPECT_EQ(granted, "ab");
  EXPECT_FALSE(mutex.cancel(b));  // already granted
  mutex.unlock();
  EXPECT_EQ(granted, "abc");
  mutex.unlock();
  EXPECT_EQ(mutex.lock([&] { granted += 'd'; }), 0u);
  EXPECT_EQ(granted, "abcd");
}

TEST(AsyncMutex, ACancelledRequestLeavesTheQueueAndIsNeverGranted) {
  AsyncMutex mutex;
  std::string granted;
  mutex.lock([&] { granted += 'a'; });
  const auto b = mutex.lock([&] { granted += 'b'; });
  mutex.lock([&] { granted += 'c'; });
  EXPECT_TRUE(mutex.cancel(b));
  EXPECT_FALSE(mutex.cancel(b));
  mutex.unlock();
  mutex.unlock();
  EXPECT_EQ(granted, "ac");
  mutex.unlock();
  EXPECT_EQ(mutex.lock([] {}), 0u);  // free again
}

// Threads mixing blocking waits and grants that unlock from other threads: the
// plain counter is only ever touched by the holder.
TEST(AsyncMutex, ConcurrentHoldersNeverOverlap) {
  AsyncMutex mutex;
  int inside = 0;
  int most_inside = 0;
  long total = 0;
  auto hold = [&] {
    most_inside = std::max(most_inside, ++inside);
    ++total;
    --inside;
  };
  std::atomic<int> pending_grants{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 1000; ++i) {
        if ((i + t) % 2 == 0) {
          mutex.lock_and_wait();
          hold();
          mutex.unlock();
        } else {
          pending_grants.fetch_add(1);
          // The grant may run here or on the unlocking thread; either way it
          // passes the mutex on from there.
          mutex.lock([&] {
            hold();
            pending_grants.fetch_sub(1);
            mutex.unlock();
          });
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(pending_grants.load(), 0);
  mutex.lock_and_wait();
  EXPECT_EQ(total, 4000);
  EXPECT_EQ(most_inside, 1);
  mutex.unlock();
}

}  // namespace
}  // namespace nuv::client
