#include "client/worker_pool.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <system_error>

#include "client/count_setting.h"
#include "client/error.h"

namespace nuv::client {

WorkerPool::WorkerPool(size_t threads) {
  threads_.reserve(std::max<size_t>(threads, 1));
  try {
    for (size_t i = 0; i < std::max<size_t>(threads, 1); ++i) {
      threads_.emplace_back([this] { serve(); });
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
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  ready_.notify_one();
}

void WorkerPool::serve() noexcept {
  std::unique_lock lock(mutex_);
  for (;;) {
    ready_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and nothing left to run
    std::unique_ptr<PoolJob> job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job->run();
    job.reset();
    lock.lock();
  }
}

void WorkerPool::stop_and_join() noexcept {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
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
  // Never destroyed: jobs may still run while the process exits.
  static std::mutex build_mutex;
  static std::atomic<WorkerPool*> pool{nullptr};
  if (WorkerPool* built = pool.load(std::memory_order_acquire)) return *built;
  std::lock_guard lock(build_mutex);
  if (WorkerPool* built = pool.load(std::memory_order_relaxed)) return *built;
  try {
    auto* made = new WorkerPool(pool_size_from(environment_text("NUV_NUM_THREADS"), available_processors()));
    pool.store(made, std::memory_order_release);
    return *made;
  } catch (const std::system_error& error) {
    internal_fault(std::string("The processing thread pool could not be built: ") + error.what());
  }
}

}  // namespace nuv::client
