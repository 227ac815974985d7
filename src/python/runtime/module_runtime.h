#pragma once

// The module runtime: the asynchronous runtime on which awaitable methods run
// their tasks. N worker threads serve an asio io_context (tasks and timers);
// a pool of up to 512 blocking threads, started on demand, runs blocking work
// such as downloads. Every thread is named "nuv-sdk-async-runtime".
//
// Runtime threads never hold the interpreter lock while they work; to complete
// an asyncio future they go through InterpreterAccess and the loop's
// call_soon_threadsafe (future_bridge.h).

#include <asio/io_context.hpp>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace nuv::python {

class ModuleRuntime {
 public:
  static constexpr size_t kMaxBlockingThreads = 512;
  static constexpr std::chrono::seconds kBlockingKeepAlive{10};
  static constexpr char kThreadName[] = "nuv-sdk-async-runtime";

  // Starts `worker_threads` workers; throws std::system_error when a thread
  // cannot be started (the ones already started are stopped first).
  static std::shared_ptr<ModuleRuntime> build(size_t worker_threads);

  ~ModuleRuntime();
  ModuleRuntime(const ModuleRuntime&) = delete;
  ModuleRuntime& operator=(const ModuleRuntime&) = delete;

  size_t worker_count() const noexcept;

  // Queues a task for the workers; false (and the task is dropped unrun) once
  // the runtime is shut down. Tasks must not throw; a throwing task is dropped.
  template <class Task>
  bool spawn(Task&& task);

  // Runs `task` on a blocking thread; false once shut down. Throws
  // std::system_error when no thread is idle and none can be started.
  bool spawn_blocking(std::function<void()> task);

  // The executor of the workers, for timers and strands of awaitable code.
  asio::io_context& io_context() noexcept;

  // Raised by shutdown before it waits: a blocking task that can end early (a
  // download, whose awaiting loop is gone by then) watches it and stops, so the
  // wait does not last as long as the task would. Shared, so a task may hold it
  // without holding the runtime; reading it never blocks.
  std::shared_ptr<const std::atomic<bool>> stop_signal() const noexcept;

  // Raises stop_signal(), stops the scheduler (pending tasks are dropped
  // unrun), drops blocking tasks not yet started, and waits until `deadline` for
  // every runtime thread to exit. Joins them when all exited and returns true;
  // otherwise leaves the stragglers running, detached, and returns false. Call
  // once, without the interpreter lock.
  bool shutdown(std::chrono::steady_clock::time_point deadline);

  bool is_shut_down() const noexcept;

 private:
  struct Shared;
  explicit ModuleRuntime(std::shared_ptr<Shared> shared);
  bool post(std::function<void()> task);

  std::shared_ptr<Shared> shared_;
};

template <class Task>
bool ModuleRuntime::spawn(Task&& task) {
  // std::function needs a copyable target; move-only tasks travel in a shared box.
  auto box = std::make_shared<std::decay_t<Task>>(std::forward<Task>(task));
  return post([box] { (*box)(); });
}

}  // namespace nuv::python
