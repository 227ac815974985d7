#include "telemetry/thread/telemetry_runtime.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace nuv::telemetry {
namespace {

// Ending the last session waits for the tasks that existed when it began to wait, not for
// a session started meanwhile, which would otherwise hold it until that session ends.
TEST(TaskTrackerConcurrent, AWaitEndsWithTheTasksStartedBeforeIt) {
  TaskTracker tracker;
  const std::uint64_t first = tracker.task_started();
  std::atomic<bool> calling{false};
  std::atomic<bool> returned{false};
  std::thread waiter([&] {
    calling = true;
    tracker.wait_for_started_tasks();
    returned = true;
  });
  // The wait has begun: the thread is at the call (however long it took to start), and
  // the call has had ample time to register.
  while (!calling) std::this_thread::yield();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const std::uint64_t newcomer = tracker.task_started();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(returned);  // the first task still runs
  tracker.task_finished(first);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!returned && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  EXPECT_TRUE(returned) << "the wait also waited for a task started after it began";
  EXPECT_EQ(tracker.running(), 1u);
  tracker.task_finished(newcomer);
  waiter.join();
  EXPECT_EQ(tracker.running(), 0u);
}

TEST(TelemetryRuntime, IsMadeOnceAndKept) {
  TelemetryRuntime* runtime = telemetry_runtime_get();
  ASSERT_NE(runtime, nullptr);
  EXPECT_EQ(telemetry_runtime_get(), runtime);
}

}  // namespace
}  // namespace nuv::telemetry
