#pragma once

// The asynchronous mutex of one asynchronous processor or detector. A request
// that finds it held waits in a FIFO queue without holding a thread; unlocking
// hands the mutex straight to the next request (it never becomes free in
// between), whose grant then runs on the unlocking thread. A request may leave
// the queue until it is granted; its grant then never runs.
//
// A forked child takes over a mutex that was free, with nobody waiting, when
// the process forked, or whose holder had finished its work and had only to
// send its result and unlock. One that was held or waited for otherwise is left
// to the parent: its holder's job goes on there, so here it would never be
// handed on. Requests for it fail with LeftByFork instead of waiting for ever.

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <stdexcept>

namespace nuv::client {

// A request for a mutex that an asynchronous call held or waited for when the
// process forked, made in the child.
class LeftByFork : public std::runtime_error {
 public:
  LeftByFork()
      : std::runtime_error(
            "this object was in use by an asynchronous call when the process forked, so it cannot be used in the "
            "child process; create a new one there") {}
};

class AsyncMutex {
 public:
  // Runs once the mutex is handed to the request; the request then holds it
  // until it calls unlock(). Must not throw.
  using Grant = std::function<void()>;
  // Names a queued request for cancel(); 0 is never a ticket.
  using Ticket = uint64_t;

  AsyncMutex() noexcept;
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // Takes the mutex for `grant`: when it is free, `grant` runs at once on this
  // thread and the result is 0; otherwise the request is queued and its ticket
  // returned. LeftByFork (and nothing runs) when the mutex is not usable here.
  Ticket lock(Grant grant);
  // Blocks the calling thread until the mutex is handed to it (in queue order
  // with the other requests); LeftByFork as lock().
  void lock_and_wait();
  // Removes a queued request; false when it was already granted (or never
  // queued, or the mutex is not usable here), in which case its grant runs or
  // has run (or never will).
  bool cancel(Ticket ticket);
  // Hands the mutex to the oldest queued request, or frees it.
  void unlock();
  // Said by the holder once it is done with what the mutex guards, before it
  // sends its result and unlocks: a child forked from then on may take the
  // mutex over, since the result has arrived, or is about to, in the parent.
  void holder_finished() noexcept;

  // Whether this process may use the mutex: always the one that made it; a
  // forked child when the mutex was free and unawaited at the fork. Decided on
  // the first use in each process, without waiting for the parent's threads.
  bool usable_here() noexcept;

 private:
  struct Waiter {
    Ticket ticket;
    Grant grant;
  };

  // The standing of the mutex: the fork generation it was judged in, times 4,
  // plus one of these.
  enum Standing : uint64_t { kJudging = 0, kUsable = 1, kLeftByFork = 2 };
  // The state of the lock: any of these bits. Changed only under mutex_, by one
  // store at the moment the change takes effect, so a forked child can read it
  // even when the fork caught another thread inside mutex_.
  enum State : uint32_t { kFree = 0, kHeld = 1, kHolderFinished = 2, kAwaited = 4 };
  bool idle_at_fork() noexcept;

  std::atomic<uint64_t> standing_;
  std::mutex mutex_;
  std::atomic<uint32_t> state_{kFree};
  Ticket last_ticket_ = 0;
  std::list<Waiter> waiters_;
};

}  // namespace nuv::client
