#pragma once

// The worker pool: one fixed set of named threads per process that runs the
// library calls of the asynchronous processor and detector as jobs. Jobs queue
// in arrival order; each runs once, on whichever thread takes it. A new job
// wakes the thread that went idle last, whose caches are still warm: a stream
// of awaited calls keeps to one thread instead of visiting them all.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <string_view>
#include <thread>
#include <vector>

namespace nuv::client {

// One job record: run once on a pool thread, then freed there. A job must not
// throw; one that does ends the process.
class PoolJob {
 public:
  virtual ~PoolJob() = default;
  virtual void run() noexcept = 0;
};

class WorkerPool {
 public:
  static constexpr size_t kMaxThreads = 65535;
  // Thread names are this prefix and the thread's index; the system keeps the
  // first 15 bytes of a name, so listings show "nuv-processing-".
  static constexpr std::string_view kThreadNamePrefix = "nuv-processing-thread-";

  // Starts `threads` threads (at least one). Throws std::system_error when one
  // cannot be started; those already started are stopped first.
  explicit WorkerPool(size_t threads);
  // Runs the queued jobs, then joins the threads. The process-wide pool is
  // never destroyed; only pools made for tests are.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  size_t size() const noexcept { return threads_.size(); }
  void submit(std::unique_ptr<PoolJob> job);

 private:
  struct Worker {
    std::binary_semaphore wake{0};
  };

  void serve(Worker& worker) noexcept;
  void stop_and_join() noexcept;

  std::mutex mutex_;
  std::deque<std::unique_ptr<PoolJob>> jobs_;
  std::vector<Worker*> idle_;  // a stack: the last to go idle is woken first
  bool stopping_ = false;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::vector<std::thread> threads_;
};

// The pool size from the text of NUV_NUM_THREADS (nullopt: unset or not
// Unicode): decimal digits with at most one leading "+". Unset, any other text,
// a value above 2^64 - 1, or 0 give `processors`; the result is at most 65535.
size_t pool_size_from(std::optional<std::string_view> text, size_t processors) noexcept;

// The number of processors this process may run on, or 1 when unknown.
size_t available_processors() noexcept;

// The process-wide pool, sized by NUV_NUM_THREADS and built on the first call;
// a forked child builds its own on its first call. A failed build is an
// InternalFault naming the system error; the pool stays unbuilt and the next
// call tries again.
WorkerPool& worker_pool();

}  // namespace nuv::client
