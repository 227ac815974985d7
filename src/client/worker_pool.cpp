#include "client/worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include "client/async_fork.h"
#include "client/count_setting.h"
#include "client/error.h"

namespace nuv::client {

WorkerPool::WorkerPool(size_t threads) {
  const size_t count = std::max<size_t>(threads, 1);
  workers_.reserve(count);
  threads_.reserve(count);
  try {
    for (size_t i = 0; i < count; ++i) {
      Worker& worker = *workers_.emplace_back(std::make_unique<Worker>());
      threads_.emplace_back([this, &worker] { serve(worker); });
      // Named by the starting thread, so the name is in place once this returns.
      const std::string name = std::string(kThreadNamePrefix) + std::to_string(i);
      pthread_setname_np(threads_.back().native_handle(), name.substr(0, 15).c_str());
    }
  } catch (...) {
    stop_and_join();
    throw;
  }
}

WorkerPool::~WorkerPool() { stop_and_join(); }

void WorkerPool::submit(std::unique_ptr<PoolJob> job) {
  Worker* idle = nullptr;
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
    if (!idle_.empty()) {
      idle = idle_.back();
      idle_.pop_back();
    }
  }
  // None idle: a busy thread takes the job before it next waits.
  if (idle != nullptr) idle->wake.release();
}

void WorkerPool::serve(Worker& worker) noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!jobs_.empty()) {
      std::unique_ptr<PoolJob> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job->run();
      job.reset();
      lock.lock();
      continue;
    }
    if (stopping_) return;  // and nothing left to run
    idle_.push_back(&worker);
    lock.unlock();
    worker.wake.acquire();
    lock.lock();
  }
}

void WorkerPool::stop_and_join() noexcept {
  std::vector<Worker*> idle;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    idle.swap(idle_);
  }
  for (Worker* worker : idle) worker->wake.release();
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
}

size_t pool_size_from(std::optional<std::string_view> text, size_t processors) noexcept {
  const uint64_t parsed = parse_count_setting(text);
  const uint64_t size = parsed == 0 ? std::max<size_t>(processors, 1) : parsed;
  return static_cast<size_t>(std::min<uint64_t>(size, WorkerPool::kMaxThreads));
}

size_t available_processors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<size_t>(count);
  }
  return std::max<size_t>(std::thread::hardware_concurrency(), 1);
}

namespace {

std::optional<std::string_view> environment_text(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr) return std::nullopt;
  return std::string_view(value);
}

}  // namespace

WorkerPool& worker_pool() {
  // One pool per process, never destroyed: jobs may still run while the
  // process exits. A forked child builds its own; the parent's threads did
  // not come along, and its pool (with any job it queued) is left untouched.
  struct Slot {
    std::mutex build_mutex;
    std::atomic<WorkerPool*> pool{nullptr};
  };
  static ProcessLocal<Slot> slots;
  Slot& slot = slots.get();
  if (WorkerPool* built = slot.pool.load(std::memory_order_acquire)) return *built;
  std::lock_guard lock(slot.build_mutex);
  if (WorkerPool* built = slot.pool.load(std::memory_order_relaxed)) return *built;
  try {
    auto* made = new WorkerPool(pool_size_from(environment_text("NUV_NUM_THREADS"), available_processors()));
    slot.pool.store(made, std::memory_order_release);
    return *made;
  } catch (const std::system_error& error) {
    internal_fault(std::string("The processing thread pool could not be built: ") + error.what());
  }
}

}  // namespace nuv::client
