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
  // Signals belong to the application's threads, not to this one.
  sigset_t all;
  sigfillset(&all);
  pthread_sigmask(SIG_BLOCK, &all, nullptr);
  pthread_setname_np(pthread_self(), "nuv-telemetry");
  [[maybe_unused]] auto work = asio::make_work_guard(runtime->io);  // run() returns only when stopped
  for (;;) {
    try {
      runtime->io.run();
    } catch (...) {
      // A failing session step must not stop the loop every other session relies on.
    }
  }
}

TelemetryRuntime* telemetry_thread_spawn() noexcept {
  try {
    nuv::tls::ensure_curl_initialised();
    auto runtime = std::make_unique<TelemetryRuntime>();
    std::thread(telemetry_thread_main, runtime.get()).detach();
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
