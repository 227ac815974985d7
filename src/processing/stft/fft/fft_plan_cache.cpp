#include "processing/stft/fft/fft_plan_cache.h"

#include <pthread.h>

#include <atomic>
#include <map>
#include <mutex>
#include <thread>

namespace nuv::fft {
namespace {

template <class Plan>
class PlanCache {
 public:
  std::shared_ptr<const Plan> get(std::size_t n) {
    // A fork waiting for the lock goes first: it waits for the plan being built, not for
    // every plan that other threads go on asking for meanwhile.
    while (forks_waiting_.load(std::memory_order_acquire) != 0) std::this_thread::yield();
    std::lock_guard<std::mutex> lock(mutex_);
    std::weak_ptr<const Plan>& slot = plans_[n];
    std::shared_ptr<const Plan> plan = slot.lock();
    if (!plan) {
      plan = std::make_shared<const Plan>(n);
      slot = plan;
    }
    // Drop entries whose plans have gone, so the map stays as small as the set
    // of lengths in use.
    for (auto it = plans_.begin(); it != plans_.end();) {
      it = it->second.expired() ? plans_.erase(it) : std::next(it);
    }
    return plan;
  }

  // Held by a fork from before it until after it, in the parent and in the child.
  void lock_for_fork() noexcept {
    forks_waiting_.fetch_add(1, std::memory_order_acq_rel);
    mutex_.lock();
    forks_waiting_.fetch_sub(1, std::memory_order_acq_rel);
  }
  void unlock_after_fork_in_parent() noexcept { mutex_.unlock(); }
  // The child has only the forking thread: forks that other threads were waiting to make
  // are not its own.
  void unlock_after_fork_in_child() noexcept {
    forks_waiting_.store(0, std::memory_order_relaxed);
    mutex_.unlock();
  }

 private:
  std::atomic<int> forks_waiting_{0};
  std::mutex mutex_;
  std::map<std::size_t, std::weak_ptr<const Plan>> plans_;
};

// Made when the library is loaded (below) and never destroyed: a thread may still ask for a
// plan while the process runs its exit-time destructors.
PlanCache<RealFftPlan>& real_plans() {
  static auto* const cache = new PlanCache<RealFftPlan>;
  return *cache;
}

PlanCache<ComplexFftPlan>& complex_plans() {
  static auto* const cache = new PlanCache<ComplexFftPlan>;
  return *cache;
}

// A forked child has only the thread that forked: a cache lock that another thread held at
// that moment, building a plan, would stay held there for good, and the child's first plan
// would never come. So a fork takes both locks first, waiting for the plan being built, and
// lets them go on both sides once it is done. Building a plan waits for nothing (no other
// lock of ours, no TLS step, not the interpreter lock; the allocator's locks are taken by
// the C library only after every prepare handler), so whichever other handlers run before or
// after these, the fork waits for one plan at most per cache. Neither lock is ever taken
// while the other is held, but here: always in this order.
void lock_caches_for_fork() noexcept {
  real_plans().lock_for_fork();
  complex_plans().lock_for_fork();
}

void unlock_caches_in_parent() noexcept {
  complex_plans().unlock_after_fork_in_parent();
  real_plans().unlock_after_fork_in_parent();
}

void unlock_caches_in_child() noexcept {
  complex_plans().unlock_after_fork_in_child();
  real_plans().unlock_after_fork_in_child();
}

// Run when the library is loaded, before any thread of ours exists, so the caches are made
// by then too. A failed registration (no memory) leaves forks unguarded.
bool register_fork_handlers() noexcept {
  static_cast<void>(real_plans());
  static_cast<void>(complex_plans());
  return ::pthread_atfork(lock_caches_for_fork, unlock_caches_in_parent, unlock_caches_in_child) == 0;
}

[[maybe_unused]] const bool kForkHandlersRegistered = register_fork_handlers();

}  // namespace

std::shared_ptr<const RealFftPlan> shared_real_fft_plan(std::size_t n) { return real_plans().get(n); }

std::shared_ptr<const ComplexFftPlan> shared_complex_fft_plan(std::size_t n) { return complex_plans().get(n); }

}  // namespace nuv::fft
