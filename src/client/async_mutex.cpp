#include "client/async_mutex.h"

#include <future>
#include <memory>
#include <thread>
#include <utility>

#include "client/async_fork.h"

namespace nuv::client {

AsyncMutex::AsyncMutex() noexcept : standing_(fork_generation() << 2 | kUsable) {}

AsyncMutex::Ticket AsyncMutex::lock(Grant grant) {
  if (!usable_here()) throw LeftByFork();
  {
    std::lock_guard lock(mutex_);
    if (locked_) {
      waiters_.push_back(Waiter{++last_ticket_, std::move(grant)});
      return last_ticket_;
    }
    locked_ = true;
  }
  grant();
  return 0;
}

void AsyncMutex::lock_and_wait() {
  // The grant shares the promise, so this frame may end as soon as the wait
  // returns, also while the granting thread is still inside set_value().
  auto granted = std::make_shared<std::promise<void>>();
  std::future<void> wait = granted->get_future();
  lock([granted] { granted->set_value(); });
  wait.get();
}

bool AsyncMutex::cancel(Ticket ticket) {
  if (!usable_here()) return false;
  Grant dropped;  // destroyed outside the lock: its captures may be arbitrary
  std::lock_guard lock(mutex_);
  for (auto it = waiters_.begin(); it != waiters_.end(); ++it) {
    if (it->ticket == ticket) {
      dropped = std::move(it->grant);
      waiters_.erase(it);
      return true;
    }
  }
  return false;
}

void AsyncMutex::unlock() {
  Grant next;
  {
    std::lock_guard lock(mutex_);
    holder_finished_ = false;
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front().grant);
    waiters_.pop_front();
  }
  next();
}

void AsyncMutex::holder_finished() noexcept {
  const std::lock_guard lock(mutex_);
  holder_finished_ = true;
}

bool AsyncMutex::usable_here() noexcept {
  const uint64_t generation = fork_generation();
  for (;;) {
    uint64_t standing = standing_.load(std::memory_order_acquire);
    if (standing >> 2 == generation) {
      if ((standing & 3) != kJudging) return (standing & 3) == kUsable;
      std::this_thread::yield();  // another thread of this process is judging it
      continue;
    }
    // The first use since a fork: one thread judges, the others wait for it.
    if (!standing_.compare_exchange_weak(standing, generation << 2 | kJudging, std::memory_order_acq_rel,
                                         std::memory_order_acquire)) {
      continue;
    }
    // Usable where it was inherited from (a parent still judging it counts as
    // not), and idle when the process forked.
    const bool usable = (standing & 3) == kUsable && idle_at_fork();
    standing_.store(generation << 2 | (usable ? kUsable : kLeftByFork), std::memory_order_release);
    return usable;
  }
}

bool AsyncMutex::idle_at_fork() noexcept {
  // Only the judging thread of a forked child comes here. A lock held at the
  // fork belonged to a thread that is gone.
  if (!mutex_.try_lock()) return false;
  const bool idle = (!locked_ || holder_finished_) && waiters_.empty();
  if (idle) locked_ = holder_finished_ = false;  // a finished holder's unlock happens in the parent
  mutex_.unlock();
  return idle;
}

}  // namespace nuv::client
