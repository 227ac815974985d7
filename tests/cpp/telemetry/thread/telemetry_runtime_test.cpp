#include "telemetry/thread/telemetry_runtime.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <string>
#include <thread>

#include "support/forked_child.h"
#include "support/process_threads.h"

namespace nuv::telemetry {
namespace {

// Returns once a call of the tracker's wait, on another thread, has taken note of the tasks
// it waits for, however long the thread took to get there.
void until_a_wait_has_begun(TaskTracker& tracker) {
  while (tracker.waiting() == 0) std::this_thread::yield();
}

// Far past any wait these tests expect to end; only a wait that never ends reaches it.
constexpr std::chrono::seconds kHang{20};

// Ending the last session waits for the tasks that existed when it began to wait, not for
// a session started meanwhile, which would otherwise hold it until that session ends.
TEST(TaskTrackerConcurrent, AWaitEndsWithTheTasksStartedBeforeIt) {
  TaskTracker tracker;
  const std::uint64_t first = tracker.task_started(std::chrono::hours(1));
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    tracker.wait_for_started_tasks();
    returned = true;
  });
  until_a_wait_has_begun(tracker);
  const std::uint64_t newcomer = tracker.task_started(std::chrono::hours(1));
  // Time for a wait that does not wait for the first task to be seen returning; a slow
  // machine only makes that fault harder to see, never the test fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);  // the first task still runs
  tracker.task_finished(first);
  const auto deadline = std::chrono::steady_clock::now() + kHang;
  while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(returned) << "the wait also waited for a task started after it began";
  EXPECT_EQ(tracker.running(), 1u);
  tracker.task_finished(newcomer);
  waiter.join();
  EXPECT_EQ(tracker.running(), 0u);
  EXPECT_EQ(tracker.waiting(), 0u);
}

// A wait gives up once the longest time limit of the tasks it waits for has passed: tasks
// behind a backlog on the telemetry thread do not hold the last session's end. A task that
// finished before the wait, or started during it, has no part in that limit. Without the
// limit the wait lasts until the tasks finish, which here is after the test has given up on
// it, however fast or slow the machine.
TEST(TaskTrackerConcurrent, AWaitGivesUpAfterTheLongestTimeLimitOfTheTasksItWaitsFor) {
  using std::chrono::milliseconds;
  using std::chrono::steady_clock;
  TaskTracker tracker;
  tracker.task_finished(tracker.task_started(std::chrono::hours(1)));
  const std::uint64_t stuck[] = {tracker.task_started(milliseconds(100)), tracker.task_started(milliseconds(600)),
                                 tracker.task_started(milliseconds(0))};
  std::atomic<bool> returned{false};
  steady_clock::time_point called;
  steady_clock::time_point ended;
  std::thread waiter([&] {
    called = steady_clock::now();
    tracker.wait_for_started_tasks();
    ended = steady_clock::now();
    returned = true;
  });
  until_a_wait_has_begun(tracker);
  const std::uint64_t newcomer = tracker.task_started(std::chrono::hours(1));
  const auto deadline = steady_clock::now() + kHang;
  while (!returned && steady_clock::now() < deadline) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_TRUE(returned) << "the wait went on past the time limits of the tasks it waited for";
  for (const std::uint64_t task : stuck) tracker.task_finished(task);  // lets a wait without a bound end
  waiter.join();
  EXPECT_GE(ended - called, milliseconds(600)) << "the wait gave up before the longest time limit";
  EXPECT_EQ(tracker.running(), 1u);
  tracker.task_finished(newcomer);
}

TEST(TelemetryRuntime, IsMadeOnceAndKept) {
  TelemetryRuntime* runtime = telemetry_runtime_get();
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(telemetry_runtime_get(), runtime);
}

// The blocked-signal mask of one of this process's threads, as the kernel reports it.
std::uint64_t blocked_signals(const std::string& id) {
  std::ifstream status("/proc/self/task/" + id + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("SigBlk:")) return std::stoull(line.substr(7), nullptr, 16);
  }
  return 0;
}

// Whether a new thread of this process is the telemetry thread and blocks the
// application's signals; 0 when both hold, else the code that says what did not.
int check_new_thread(const std::string& id, const std::string& name) {
  if (name != "nuv-telemetry") return 4;
  const std::uint64_t mask = blocked_signals(id);
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGCHLD, SIGPIPE, SIGALRM}) {
    if ((mask >> (signal - 1) & 1u) == 0) return 5;
  }
  return 0;
}

// Whoever looks at the process's threads right after the first session began finds the
// telemetry thread by name, already deaf to the application's signals, however late the
// scheduler lets it run. Each child makes the runtime afresh on one CPU, where the new
// thread often waits for the caller to be preempted; what the first call returns to must
// not depend on whether it has run yet, so a child that found otherwise fails the test.
TEST(TelemetryRuntime, ItsThreadIsNamedWithSignalsBlockedWhenTheFirstCallReturns) {
  if (!nuv::testing::kForkedChildrenStartThreads) GTEST_SKIP() << "no threads in a forked child here";
  constexpr int kMadeEarlier = 2;
  for (int child = 0; child < 20; ++child) {
    const int code = nuv::testing::run_in_forked_child([] {
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(sched_getcpu(), &one);
      if (sched_setaffinity(0, sizeof one, &one) != 0) return 3;
      const auto before = nuv::testing::process_threads();
      if (telemetry_runtime_get() == nullptr) return kMadeEarlier;  // inherited from the parent
      int found = 0;
      for (const auto& [id, name] : nuv::testing::process_threads()) {
        if (before.contains(id)) continue;
        if (const int wrong = check_new_thread(id, name); wrong != 0) return wrong;
        ++found;
      }
      return found == 1 ? 0 : 6;
    });
    if (code == kMadeEarlier) GTEST_SKIP() << "the runtime was made before this test, in the same process";
    ASSERT_EQ(code, 0) << "child " << child
                       << " (3: no affinity; 4: not named; 5: a signal not blocked; 6: not one new thread)";
  }
}

// A child forked while another thread makes the runtime has only the forking thread: the
// first call there must not wait for the maker, which it lacks. It makes a runtime of its
// own instead (or, forked once the maker was done, gets none). Each trial runs in a child of
// its own, where no runtime was made yet; a grandchild that does not end in time hung.
TEST(TelemetryRuntimeConcurrent, AChildForkedWhileAnotherThreadMakesTheRuntimeDoesNotWaitForIt) {
  if (!nuv::testing::kForkedChildrenStartThreads) GTEST_SKIP() << "no threads in a forked child here";
#if defined(NUV_TEST_ADDRESS_SANITIZER)
  // AddressSanitizer's allocator (clang 14) does not hold its locks across a fork, as the C
  // library's does: a child forked while another thread was inside malloc or free may wait
  // on one of them for good, in its own first allocation.
  GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe";
#endif
  constexpr int kMadeEarlier = 2;
  constexpr int kTrials = 20;
  for (int trial = 0; trial < kTrials; ++trial) {
    const int code = nuv::testing::run_in_forked_child([] {
      std::atomic<bool> making{false};
      std::thread maker([&making] {
        making = true;
        static_cast<void>(telemetry_runtime_get());
      });
      while (!making) std::this_thread::yield();
      const int grandchild = nuv::testing::run_in_forked_child(
          [] {
            static_cast<void>(telemetry_runtime_get());
            return 0;
          },
          std::chrono::seconds(10));
      maker.join();
      if (telemetry_runtime_get() == nullptr) return kMadeEarlier;
      return grandchild == 0 ? 0 : 1;
    });
    if (code == kMadeEarlier) GTEST_SKIP() << "the runtime was made before this test, in the same process";
    ASSERT_EQ(code, 0) << "trial " << trial << " (1: the grandchild hung and was killed after 10 s)";
  }
}

}  // namespace
}  // namespace nuv::telemetry
