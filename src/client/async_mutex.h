#pragma once

// The asynchronous mutex of one asynchronous processor or detector. A request
// that finds it held waits in a FIFO queue without holding a thread; unlocking
// hands the mutex straight to the next request (it never becomes free in
// between), whose grant then runs on the unlocking thread. A request may leave
// the queue until it is granted; its grant then never runs.

#include <cstdint>
#include <functional>
#include <list>
#include <mutex>

namespace nuv::client {

class AsyncMutex {
 public:
  // Runs once the mutex is handed to the request; the request then holds it
  // until it calls unlock(). Must not throw.
  using Grant = std::function<void()>;
  // Names a queued request for cancel(); 0 is never a ticket.
  using Ticket = uint64_t;

  AsyncMutex() = default;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Takes the mutex for `grant`: when it is free, `grant` runs at once on this
  // thread and the result is 0; otherwise the request is queued and its ticket
  // returned.
  Ticket lock(Grant grant);
  // Blocks the calling thread until the mutex is handed to it (in queue order
  // with the other requests).
  void lock_and_wait();
  // Removes a queued request; false when it was already granted (or never
  // queued), in which case its grant runs or has run.
  bool cancel(Ticket ticket);
  // Hands the mutex to the oldest queued request, or frees it.
  void unlock();

 private:
  struct Waiter {
    Ticket ticket;
    Grant grant;
  };

  std::mutex mutex_;
  bool locked_ = false;
  Ticket last_ticket_ = 0;
  std::list<Waiter> waiters_;
};

}  // namespace nuv::client
