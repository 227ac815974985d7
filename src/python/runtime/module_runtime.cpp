#include "python/runtime/module_runtime.h"

#include <pthread.h>

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

namespace nuv::python {

// Everything the threads use lives here; each thread keeps it alive, so a
// thread left running after shutdown never touches freed memory.
struct ModuleRuntime::Shared {
  asio::io_context context;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  size_t workers = 0;

  std::mutex mutex;
  std::condition_variable blocking_ready;  // a blocking task or shutdown
  std::condition_variable thread_exited;
  std::deque<std::function<void()>> blocking_tasks;
  size_t blocking_threads = 0;
  size_t idle_blocking_threads = 0;
  size_t live_threads = 0;
  bool shut_down = false;
  std::vector<std::thread> threads;
  const std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
};

namespace {

// Named by the starting thread, so the name is in place when the start returns.
void name_thread(std::thread& thread) {
  // The system keeps 15 bytes of a thread name; longer names are refused.
  char name[16];
  std::strncpy(name, ModuleRuntime::kThreadName, sizeof name - 1);
  name[sizeof name - 1] = '\0';
  pthread_setname_np(thread.native_handle(), name);
}

}  // namespace

ModuleRuntime::ModuleRuntime(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}

std::shared_ptr<ModuleRuntime> ModuleRuntime::build(size_t worker_threads) {
  auto shared = std::make_shared<Shared>();
  shared->work.emplace(shared->context.get_executor());
  shared->workers = worker_threads;
  std::shared_ptr<ModuleRuntime> runtime(new ModuleRuntime(shared));
  for (size_t i = 0; i < worker_threads; ++i) {
    std::unique_lock lock(shared->mutex);
    try {
      shared->threads.emplace_back([shared] {
        for (;;) {
          try {
            shared->context.run();
            break;
          } catch (...) {
            // A task that throws is dropped; the worker goes on serving.
          }
        }
        std::lock_guard exit_lock(shared->mutex);
        --shared->live_threads;
        shared->thread_exited.notify_all();
      });
      name_thread(shared->threads.back());
    } catch (...) {
      // The caller sees the failure; the workers already started are stopped.
      lock.unlock();
      runtime->shutdown(std::chrono::steady_clock::now() + std::chrono::seconds(10));
      throw;
    }
    ++shared->live_threads;
  }
  return runtime;
}

ModuleRuntime::~ModuleRuntime() {
  std::deque<std::function<void()>> dropped;
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->shut_down = true;
    shared_->work.reset();
    shared_->context.stop();
    dropped.swap(shared_->blocking_tasks);
    shared_->blocking_ready.notify_all();
    threads.swap(shared_->threads);
  }
  // Never join here: the last owner may be a runtime thread itself.
  for (auto& thread : threads) {
    if (thread.joinable()) thread.detach();
  }
}

size_t ModuleRuntime::worker_count() const noexcept { return shared_->workers; }

std::shared_ptr<const std::atomic<bool>> ModuleRuntime::stop_signal() const noexcept { return shared_->stopping; }

asio::io_context& ModuleRuntime::io_context() noexcept { return shared_->context; }

bool ModuleRuntime::is_shut_down() const noexcept {
  std::lock_guard lock(shared_->mutex);
  return shared_->shut_down;
}

bool ModuleRuntime::post(std::function<void()> task) {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->shut_down) return false;
  }
  asio::post(shared_->context, std::move(task));
  return true;
}

bool ModuleRuntime::spawn_blocking(std::function<void()> task) {
  std::shared_ptr<Shared> shared = shared_;
  std::lock_guard lock(shared->mutex);
  if (shared->shut_down) return false;
  shared->blocking_tasks.push_back(std::move(task));
  if (shared->idle_blocking_threads >= shared->blocking_tasks.size()) {
    shared->blocking_ready.notify_one();
    return true;
  }
  if (shared->blocking_threads >= kMaxBlockingThreads) return true;  // queued for the next free thread
  try {
    shared->threads.emplace_back([shared] {
      std::unique_lock thread_lock(shared->mutex);
      for (;;) {
        if (shared->shut_down) break;
        if (shared->blocking_tasks.empty()) {
          ++shared->idle_blocking_threads;
          const bool woken = shared->blocking_ready.wait_for(
              thread_lock, kBlockingKeepAlive, [&] { return shared->shut_down || !shared->blocking_tasks.empty(); });
          --shared->idle_blocking_threads;
          if (!woken) break;  // idle past the keep-alive
          continue;
        }
        std::function<void()> next = std::move(shared->blocking_tasks.front());
        shared->blocking_tasks.pop_front();
        thread_lock.unlock();
        try {
          next();
        } catch (...) {
          // A blocking task reports its own outcome; one that throws is dropped.
        }
        next = nullptr;
        thread_lock.lock();
      }
      --shared->blocking_threads;
      --shared->live_threads;
      shared->thread_exited.notify_all();
    });
    name_thread(shared->threads.back());
  } catch (...) {
    shared->blocking_tasks.pop_back();
    throw;
  }
  ++shared->blocking_threads;
  ++shared->live_threads;
  return true;
}

bool ModuleRuntime::shutdown(std::chrono::steady_clock::time_point deadline) {
  // Dropped tasks are destroyed outside the lock: their captures may need the
  // interpreter lock, which a runtime thread waiting for this mutex could hold.
  std::deque<std::function<void()>> dropped;
  shared_->stopping->store(true, std::memory_order_release);
  std::unique_lock lock(shared_->mutex);
  shared_->shut_down = true;
  shared_->work.reset();
  shared_->context.stop();
  dropped.swap(shared_->blocking_tasks);
  shared_->blocking_ready.notify_all();
  const bool all_exited = shared_->thread_exited.wait_until(lock, deadline, [&] { return shared_->live_threads == 0; });
  std::vector<std::thread> threads = std::move(shared_->threads);
  shared_->threads.clear();
  lock.unlock();
  for (auto& thread : threads) {
    if (all_exited) {
      thread.join();
    } else {
      thread.detach();
    }
  }
  return all_exited;
}

}  // namespace nuv::python
