/*
 * Tests the worker pool. The pool size comes from environment text, falling back to the processor
 * count. Its threads run jobs at the same time, and jobs submitted from many threads each run
 * once, with jobs still queued run before the pool's destructor returns. A forked child gets a
 * process-wide pool of its own. Threads are counted by their name prefix nuv-processing-, so
 * counts are taken as differences from the number already present.
 */
#include "client/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <latch>
#include <optional>
#include <string>

#include "support/forked_child.h"
#include "support/process_threads.h"

namespace nuv::client {
namespace {

using nuv::testing::threads_named;

TEST(WorkerPoolSize, FromTheEnvironmentText) {
  constexpr size_t kProcessors = 5;
  // Only decimal digits with at most one leading '+' count. Zero, a minus sign, spaces, a decimal
  // point and letters fall back to the processor count. Values above 65535 that still fit in 64
  // bits clamp to 65535, while 2^64 and beyond fall back as unparsable.
  const struct {
    std::optional<std::string_view> text;
    size_t size;
  } cases[] = {
      {std::nullopt, kProcessors},
      {"", kProcessors},
      {"+", kProcessors},
      {"-", kProcessors},
      {"-2", kProcessors},
      {" 3", kProcessors},
      {"3 ", kProcessors},
      {"3.0", kProcessors},
      {"abc", kProcessors},
      {"0", kProcessors},
      {"+0", kProcessors},
      {"++3", kProcessors},
      {"3", 3},
      {"+3", 3},
      {"007", 7},
      {"65535", 65535},
      {"70000", 65535},
      {"18446744073709551615", 65535},
      {"18446744073709551616", kProcessors},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(pool_size_from(c.text, kProcessors), c.size) << (c.text ? std::string(*c.text) : "unset");
  }
  // Even when the processor count is 0, the pool still gets one thread.
  EXPECT_EQ(pool_size_from(std::nullopt, 0), 1u);
}

// Each of `threads` jobs waits for all the others: they can only all finish
// when every pool thread runs one at the same time.
TEST(WorkerPool, ConcurrentJobsRunOnEveryThreadOfThePool) {
  constexpr size_t kThreads = 3;
  const size_t before = threads_named("nuv-processing-");
  WorkerPool pool(kThreads);
  EXPECT_EQ(pool.size(), kThreads);
  EXPECT_EQ(threads_named("nuv-processing-") - before, kThreads);

  struct Meet final : PoolJob {
    Meet(std::latch& everyone, std::atomic<int>& finished) : all(everyone), done(finished) {}
    // arrive_and_wait blocks until all kThreads jobs have arrived, so if the pool had fewer
    // threads no job would ever return.
    void run() noexcept override {
      all.arrive_and_wait();
      done.fetch_add(1);
    }
    std::latch& all;
    std::atomic<int>& done;
  };
  std::latch all(kThreads);
  std::atomic<int> done{0};
  // Submitting and waiting run on another thread, so a short pool makes the test time out instead
  // of hanging.
  auto finished = std::async(std::launch::async, [&] {
    for (size_t i = 0; i < kThreads; ++i) pool.submit(std::make_unique<Meet>(all, done));
    while (done.load() < static_cast<int>(kThreads)) std::this_thread::yield();
  });
  // Generous: a pool short of threads would never finish.
  ASSERT_EQ(finished.wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

TEST(WorkerPool, ConcurrentSubmittersHaveEveryJobRunOnceAndQueuedJobsRunBeforeTheThreadsEnd) {
  std::atomic<int> runs{0};
  struct Count final : PoolJob {
    explicit Count(std::atomic<int>& counter) : runs(counter) {}
    void run() noexcept override { runs.fetch_add(1); }
    std::atomic<int>& runs;
  };
  {
    // The inner scope destroys the pool before the count is read, so reaching 2000 means jobs
    // still queued at the end were run rather than dropped.
    WorkerPool pool(2);
    std::vector<std::thread> submitters;
    for (int t = 0; t < 4; ++t) {
      submitters.emplace_back([&] {
        for (int i = 0; i < 500; ++i) pool.submit(std::make_unique<Count>(runs));
      });
    }
    for (auto& s : submitters) s.join();
  }
  EXPECT_EQ(runs.load(), 2000);
}

// The process-wide pool in a forked child: built anew there, with threads of the
// child's own, while the parent's pool threads are all held by jobs at the fork.
TEST(WorkerPoolAcrossFork, AChildBuildsAPoolOfItsOwnWhileTheParentsIsBusy) {
  if (!nuv::testing::kForkedChildrenStartThreads) GTEST_SKIP() << "a forked child cannot start threads here";
  struct Hold final : PoolJob {
    Hold(std::latch& on_start, std::latch& on_release) : started(on_start), release(on_release) {}
    void run() noexcept override {
      started.count_down();
      release.wait();
    }
    std::latch& started;
    std::latch& release;
  };
  struct Signal final : PoolJob {
    explicit Signal(std::promise<void>& on_run) : ran(on_run) {}
    void run() noexcept override { ran.set_value(); }
    std::promise<void>& ran;
  };
  // The process-wide pool, as opposed to a local one, is what the child is expected to rebuild.
  WorkerPool& pool = worker_pool();
  const auto size = static_cast<std::ptrdiff_t>(pool.size());
  std::latch started(size);
  std::latch release(1);
  // One Hold job per pool thread; once started.wait returns, every pool thread is blocked on
  // release, so the fork happens with each of them busy.
  for (std::ptrdiff_t i = 0; i < size; ++i) pool.submit(std::make_unique<Hold>(started, release));
  started.wait();
  // The child returns 0 only if it sees no pool threads after the fork, gets a pool object other
  // than the parent's, has a job run on it within 20 s, and then counts exactly own.size() pool
  // threads; 1 to 4 mark the step that failed.
  const int code = nuv::testing::run_in_forked_child([&] {
    if (threads_named("nuv-processing-") != 0) return 1;  // the parent's did not come along
    std::promise<void> ran;
    std::future<void> done = ran.get_future();
    WorkerPool& own = worker_pool();
    if (&own == &pool) return 2;
    own.submit(std::make_unique<Signal>(ran));
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return 3;
    return threads_named("nuv-processing-") == own.size() ? 0 : 4;
  });
  // Released only after the child's code is back, so the parent's threads stay held for the whole
  // fork.
  release.count_down();
  EXPECT_EQ(code, 0);
}

}  // namespace
}  // namespace nuv::client
