#include "telemetry/thread/telemetry_runtime.h"

#include <pthread.h>
#include <csignal>

#include <asio/executor_work_guard.hpp>
#include <memory>
#include <thread>

#include "telemetry/tls/https_tls.h"

namespace nuv::telemetry {

std::uint64_t TaskTracker::task_started() {
  const std::lock_guard lock(wait_lock_);
  const std::uint64_t task = next_task_++;
  running_.insert(task);
  return task;
}

void TaskTracker::task_finished(std::uint64_t task) noexcept {
  const std::lock_guard lock(wait_lock_);
  running_.erase(task);
  wait_condition_.notify_all();
}

void TaskTracker::wait_for_started_tasks() {
  std::unique_lock lock(wait_lock_);
  const std::uint64_t limit = next_task_;
  wait_condition_.wait(lock, [&] { return running_.empty() || *running_.begin() >= limit; });
}

std::size_t TaskTracker::running() noexcept {
  const std::lock_guard lock(wait_lock_);
  return running_.size();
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
  static TelemetryRuntime* const runtime = telemetry_thread_spawn();
  if (runtime != nullptr && runtime->process != ::getpid()) return nullptr;
  return runtime;
}

}  // namespace nuv::telemetry
