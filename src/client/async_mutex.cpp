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
    const uint32_t state = state_.load(std::memory_order_relaxed);
    if ((state & kHeld) != 0) {
      waiters_.push_back(Waiter{++last_ticket_, std::move(grant)});
      state_.store(state | kAwaited, std::memory_order_release);  // once the queue holds it
      return last_ticket_;
    }
    state_.store(kHeld, std::memory_order_release);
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
      if (waiters_.empty()) state_.fetch_and(~uint32_t{kAwaited}, std::memory_order_release);
      return true;
    }
  }
  return false;
}

void AsyncMutex::unlock() {
  Grant next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      state_.store(kFree, std::memory_order_release);
      return;
    }
    next = std::move(waiters_.front().grant);
    waiters_.pop_front();
    // Handed over: held by the next request, which has not finished yet.
    state_.store(waiters_.empty() ? kHeld : kHeld | kAwaited, std::memory_order_release);
  }
  next();
}

void AsyncMutex::holder_finished() noexcept {
  const std::lock_guard lock(mutex_);
  state_.fetch_or(kHolderFinished, std::memory_order_release);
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
  // Only the judging thread of a forked child comes here. A lock of mutex_ held
  // at the fork belonged to a thread that is gone, which may have been anywhere
  // in its critical section: the state word still tells what the mutex was, as
  // of that thread's last change.
  const bool entered = mutex_.try_lock();
  const uint32_t state = state_.load(std::memory_order_acquire);
  const bool idle = (state & kAwaited) == 0 && ((state & kHeld) == 0 || (state & kHolderFinished) != 0);
  if (idle) {
    // A finished holder's unlock happens in the parent.
    state_.store(kFree, std::memory_order_relaxed);
    if (!entered) {
      // Nothing here will unlock mutex_, and the queue may be half changed (a
      // request being added, not yet counted): start both afresh, leaking what
      // the gone thread was working on.
      std::construct_at(&mutex_);
      std::construct_at(&waiters_);
    }
  }
  if (entered) mutex_.unlock();
  return idle;
}

}  // namespace nuv::client
