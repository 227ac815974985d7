#include "telemetry/thread/telemetry_runtime.h"

#include <pthread.h>
#include <csignal>

#include <algorithm>
#include <asio/executor_work_guard.hpp>
#include <memory>
#include <mutex>
#include <thread>

#include "telemetry/tls/https_tls.h"

namespace nuv::telemetry {

std::uint64_t TaskTracker::task_started(std::chrono::milliseconds time_limit) {
  const std::lock_guard lock(wait_lock_);
  const std::uint64_t task = next_task_++;
  running_.emplace(task, time_limit);
  return task;
}

void TaskTracker::task_finished(std::uint64_t task) noexcept {
  const std::lock_guard lock(wait_lock_);
  running_.erase(task);
  wait_condition_.notify_all();
}

void TaskTracker::wait_for_started_tasks() {
  using std::chrono::steady_clock;
  std::unique_lock lock(wait_lock_);
  const steady_clock::time_point now = steady_clock::now();
  const std::uint64_t first_not_waited_for = next_task_;
  std::chrono::milliseconds longest{0};
  for (const auto& [task, time_limit] : running_) longest = std::max(longest, time_limit);
  const auto finished = [&] { return running_.empty() || running_.begin()->first >= first_not_waited_for; };
  ++waiting_;
  if (longest >= std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::time_point::max() - now)) {
    wait_condition_.wait(lock, finished);
  } else {
    wait_condition_.wait_until(lock, now + longest, finished);
  }
  --waiting_;
}

std::size_t TaskTracker::running() noexcept {
  const std::lock_guard lock(wait_lock_);
  return running_.size();
}

std::size_t TaskTracker::waiting() noexcept {
  const std::lock_guard lock(wait_lock_);
  return waiting_;
}

namespace {

void telemetry_thread_main(TelemetryRuntime* runtime) noexcept {
  [[maybe_unused]] auto work = asio::make_work_guard(runtime->io);  // run() returns only when stopped
  for (;;) {
    try {
      runtime->io.run();
    } catch (...) {
      // A failing session step must not stop the loop every other session relies on.
    }
  }
}

// Starts the thread with every signal blocked and its name in place before the first
// caller goes on: signals belong to the application's threads, and a process-directed
// signal must not reach this one before it could block them itself; whoever lists the
// process's threads once a session exists finds it by name.
void start_telemetry_thread(TelemetryRuntime* runtime) {
  sigset_t all;
  sigset_t callers;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &callers);
  struct RestoreMask {
    const sigset_t* mask;
    ~RestoreMask() { pthread_sigmask(SIG_SETMASK, mask, nullptr); }
  } restore{&callers};
  std::thread thread(telemetry_thread_main, runtime);  // inherits the full mask
  pthread_setname_np(thread.native_handle(), "nuv-telemetry");
  thread.detach();
}

TelemetryRuntime* telemetry_thread_spawn() noexcept {
  try {
    nuv::tls::ensure_curl_initialised();
    auto runtime = std::make_unique<TelemetryRuntime>();
    start_telemetry_thread(runtime.get());
    return runtime.release();  // never deleted, see TelemetryRuntime
  } catch (...) {
    return nullptr;
  }
}

}  // namespace

TelemetryRuntime* telemetry_runtime_get() noexcept {
  // Not a function-local static: a child forked while another thread made the runtime
  // would find that static's initialisation under way for good and wait on its first call.
  // The C library's once-only call instead starts it over in such a child, which then makes
  // a runtime of its own.
  static constinit std::once_flag once;
  static constinit TelemetryRuntime* runtime = nullptr;
  std::call_once(once, [] { runtime = telemetry_thread_spawn(); });
  if (runtime != nullptr && runtime->process != ::getpid()) return nullptr;
  return runtime;
}

}  // namespace nuv::telemetry
