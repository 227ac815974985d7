#include "client/async_mutex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/forked_child.h"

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

// A free mutex is taken over by a forked child; one held, or held and awaited, at
// the fork is refused there (its holder would unlock it only in the parent), and
// the parent goes on with all three.
TEST(AsyncMutexAcrossFork, AChildTakesOverAFreeMutexAndRefusesOneHeldOrAwaitedAtTheFork) {
  AsyncMutex free_at_fork;
  AsyncMutex finishing;  // its holder had only its result to send and the unlock left
  AsyncMutex held;
  AsyncMutex awaited;
  std::string granted;
  finishing.lock([] {});
  finishing.holder_finished();
  held.lock([] {});
  awaited.lock([] {});
  awaited.holder_finished();  // a waiter's grant would still run in the parent
  const auto ticket = awaited.lock([&] { granted += 'w'; });
  const int code = nuv::testing::run_in_forked_child([&] {
    bool ran = false;
    if (!free_at_fork.usable_here() || free_at_fork.lock([&] { ran = true; }) != 0 || !ran) return 1;
    free_at_fork.unlock();
    ran = false;
    if (!finishing.usable_here() || finishing.lock([&] { ran = true; }) != 0 || !ran) return 7;
    for (AsyncMutex* refused : {&held, &awaited}) {
      if (refused->usable_here()) return 2;
      try {
        refused->lock([] {});
        return 3;
      } catch (const LeftByFork&) {
      }
      try {
        refused->lock_and_wait();
        return 4;
      } catch (const LeftByFork&) {
      }
    }
    if (awaited.cancel(ticket)) return 5;
    AsyncMutex made_here;
    return made_here.lock([] {}) == 0 ? 0 : 6;
  });
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(held.usable_here() && awaited.usable_here());
  held.unlock();
  awaited.unlock();
  EXPECT_EQ(granted, "w");
  awaited.unlock();
  EXPECT_EQ(free_at_fork.lock([] {}), 0u);
  finishing.unlock();
  EXPECT_EQ(finishing.lock([] {}), 0u);
}

// A fork may catch another thread inside the mutex's own critical section. A
// child forked then still takes the mutex over when its holder had finished:
// here a thread keeps saying so while the children are made.
TEST(AsyncMutexAcrossForkConcurrent, AChildTakesOverAFinishedMutexWhateverItsHolderWasDoingAtTheFork) {
  AsyncMutex finishing;
  finishing.lock([] {});
  finishing.holder_finished();
  std::atomic<bool> stop{false};
  std::thread holder([&] {
    while (!stop.load(std::memory_order_relaxed)) finishing.holder_finished();
  });
  int failed = 0;
  for (int i = 0; i < 200 && failed == 0; ++i) {
    failed = nuv::testing::run_in_forked_child([&] {
      bool ran = false;
      if (!finishing.usable_here()) return 1;
      if (finishing.lock([&] { ran = true; }) != 0 || !ran) return 2;
      finishing.unlock();
      return finishing.lock([] {}) == 0 ? 0 : 3;
    });
  }
  stop = true;
  holder.join();
  EXPECT_EQ(failed, 0);
  finishing.unlock();
  EXPECT_EQ(finishing.lock([] {}), 0u);
}

}  // namespace
}  // namespace nuv::client
