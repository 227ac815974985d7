#include "client/async_mutex.h"

#include <future>
#include <memory>
#include <utility>

namespace nuv::client {

AsyncMutex::Ticket AsyncMutex::lock(Grant grant) {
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
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front().grant);
    waiters_.pop_front();
  }
  next();
}

}  // namespace nuv::client
