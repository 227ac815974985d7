#pragma once

#include <unistd.h>

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

namespace nuv::telemetry {

// The session tasks that run on the telemetry thread, so that ending the last live session
// can wait for their final exports.
class TaskTracker {
 public:
  // Registers a new task whose work, once it is told to stop, takes at most `time_limit`
  // when the telemetry thread is free to run it; returns its number for task_finished.
  std::uint64_t task_started(std::chrono::milliseconds time_limit);
  void task_finished(std::uint64_t task) noexcept;
  // Blocks until every task registered before this call has finished, or until the longest
  // time limit among those still running has passed since the call, whichever comes first.
  // A task past that point is behind other tasks' work on the one thread, not waiting for
  // its collector: it goes on by itself, and the caller is not held by how many sessions
  // came before. A task started meanwhile is not waited for, so a steady flow of new
  // sessions cannot hold the caller either.
  void wait_for_started_tasks();
  std::size_t running() noexcept;
  // Calls of wait_for_started_tasks that have taken note of the tasks they wait for and
  // have not returned: a task started from then on is not theirs to wait for.
  std::size_t waiting() noexcept;

 private:
  std::mutex wait_lock_;
  std::condition_variable wait_condition_;
  std::map<std::uint64_t, std::chrono::milliseconds> running_;  // each task's time limit
  std::uint64_t next_task_ = 0;
  std::size_t waiting_ = 0;
};

// Counts a task down however its state is released.
class RunningTaskGuard {
 public:
  RunningTaskGuard(TaskTracker& tracker, std::uint64_t task) noexcept : tracker_(&tracker), task_(task) {}
  RunningTaskGuard(RunningTaskGuard&& other) noexcept
      : tracker_(std::exchange(other.tracker_, nullptr)), task_(other.task_) {}
  RunningTaskGuard& operator=(RunningTaskGuard&&) = delete;
  ~RunningTaskGuard() {
    if (tracker_ != nullptr) tracker_->task_finished(task_);
  }

 private:
  TaskTracker* tracker_;
  std::uint64_t task_;
};

// The process-wide telemetry runtime: the thread "nuv-telemetry" running one event loop
// with every session task of the process. Made on first use and never destroyed: the
// detached thread may still be running when static destructors run.
struct TelemetryRuntime {
  pid_t process = ::getpid();  // a forked child has the runtime but not its thread
  asio::io_context io{1};
  std::atomic<std::uint64_t> live_sessions{0};
  TaskTracker tasks;
};

// The runtime, starting its thread on the first call; null when the thread could not be
// started (never retried), and in a child forked after it started, where no thread would
// run its tasks. Concurrent first callers wait for the one that starts it; a child forked
// meanwhile does not (it starts one of its own).
TelemetryRuntime* telemetry_runtime_get() noexcept;

}  // namespace nuv::telemetry
