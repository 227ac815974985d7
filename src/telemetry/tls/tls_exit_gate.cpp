#include "telemetry/tls/tls_exit_gate.h"

#include <openssl/crypto.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace nuv::tls {
namespace {

// One word: the closed flag, the number of forks under way, and the number of threads inside.
// A thread enters only by a compare-and-swap on a word without forks, and a fork marks
// itself on the same word before it waits for the count: a thread is either counted before
// the fork looks, or sees the fork and waits.
constexpr uint64_t kClosed = uint64_t{1} << 63;
constexpr uint64_t kForkUnit = uint64_t{1} << 32;
constexpr uint64_t kForksMask = kClosed - kForkUnit;
constexpr uint64_t kInsideMask = kForkUnit - 1;

std::atomic<uint64_t> gate_state{0};

// How deep the calling thread is in holds of the gate: only the outermost counts.
thread_local int hold_depth = 0;
// Whether the calling thread closed the gate: the thread running exit, which may still
// clean up handles in later exit handlers and must not stop there.
thread_local bool closed_here = false;

// The waits last one libcurl or OpenSSL step, or one fork: a short poll is enough.
void pause_briefly() noexcept {
  const timespec pause{0, 100'000};  // 0.1 ms
  ::nanosleep(&pause, nullptr);
}

// Counts the calling thread in, once no fork is under way; false when the gate is closed for
// exit (and this thread did not close it).
bool enter() noexcept {
  uint64_t state = gate_state.load(std::memory_order_relaxed);
  for (;;) {
    if ((state & kClosed) != 0 && !closed_here) return false;
    if ((state & kForksMask) != 0) {
      pause_briefly();
      state = gate_state.load(std::memory_order_relaxed);
    } else if (gate_state.compare_exchange_weak(state, state + 1, std::memory_order_acquire,
                                                std::memory_order_relaxed)) {
      return true;
    }
  }
}

void leave() noexcept { gate_state.fetch_sub(1, std::memory_order_release); }

// The thread tried to enter a closed gate: the process is ending and OpenSSL's state is
// about to be freed. It stays here until the process is gone.
[[noreturn]] void stop_for_good() noexcept {
  for (;;) ::pause();
}

// OpenSSL frees a thread's own state (its error queue, its random generators) when the
// thread ends, from a destructor of thread-specific data that takes OpenSSL's process-wide
// locks. A thread-local destructor runs before those, so the clean-up is done here, inside
// the gate, and OpenSSL's own destructor finds nothing left. At a closed gate it is left to
// that destructor: a thread that is ending must not stop.
struct ThreadEndStep {
  ThreadEndStep() = default;
  ThreadEndStep(const ThreadEndStep&) = delete;
  ThreadEndStep& operator=(const ThreadEndStep&) = delete;
  ~ThreadEndStep() {
    if (!enter()) return;
    OPENSSL_thread_stop();
    leave();
  }
};

thread_local bool thread_end_arranged = false;

void arrange_thread_end_step() noexcept {
  if (thread_end_arranged) return;
  thread_end_arranged = true;
  // Not on the main thread: it ends by exit(), which runs no thread-specific-data
  // destructor, so OpenSSL's clean-up of a thread never runs for it (its state goes with
  // the process) and there is nothing at its end to bring inside the gate. A thread-local
  // destructor would run there, though: exit() runs the calling thread's before the atexit
  // handlers, so before the gate closes, and the step would only clear this thread's
  // OpenSSL state early, for later exit handlers that use OpenSSL on it to make anew.
  if (::gettid() == ::getpid()) return;
  static thread_local const ThreadEndStep step;
  static_cast<void>(&step);
}

void exit_handler() { close_exit_gate(); }

// A forking thread inside a step of its own (not a use we make, only one that must not
// hang) steps out of the count for the fork: a fork waits neither for itself nor for
// another forker.
uint64_t own_hold() noexcept { return hold_depth > 0 ? 1 : 0; }

// Holds new steps back and waits until the steps under way have ended: the child then has no
// OpenSSL lock that another thread holds. Runs before the C library takes its own locks for
// the fork (the allocator's among them), so the steps it waits for may still allocate.
void before_fork() noexcept {
  gate_state.fetch_add(kForkUnit - own_hold(), std::memory_order_acq_rel);
  while ((gate_state.load(std::memory_order_acquire) & kInsideMask) != 0) pause_briefly();
}

void after_fork_in_parent() noexcept { gate_state.fetch_sub(kForkUnit - own_hold(), std::memory_order_release); }

// A forked child has only the thread that forked: the holds and forks of the parent's other
// threads are not its own.
void after_fork_in_child() noexcept {
  gate_state.store((gate_state.load(std::memory_order_relaxed) & kClosed) | own_hold(), std::memory_order_relaxed);
}

}  // namespace

ExitGateHold::ExitGateHold() noexcept {
  if (hold_depth++ > 0) return;
  if (!enter()) stop_for_good();
  arrange_thread_end_step();
}

ExitGateHold::~ExitGateHold() {
  if (--hold_depth > 0) return;
  leave();
}

void install_exit_gate() noexcept {
  static const bool installed =
      std::atexit(exit_handler) == 0 && ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
  static_cast<void>(installed);
}

void close_exit_gate() noexcept {
  // Once closed, no thread gets in: the count falls to those inside already.
  const uint64_t before = gate_state.fetch_or(kClosed, std::memory_order_acq_rel);
  if ((before & kClosed) != 0) return;
  closed_here = true;
  // This thread is inside itself: whatever it interrupted cannot go on, and the others'
  // steps are not waited for. Not a use we support, only one that must not hang.
  if (hold_depth > 0) return;
  // Threads inside finish their current libcurl or OpenSSL step, which never waits for the
  // network; this runs once, at exit.
  while ((gate_state.load(std::memory_order_acquire) & kInsideMask) != 0) pause_briefly();
}

bool exit_gate_fork_under_way() noexcept { return (gate_state.load(std::memory_order_acquire) & kForksMask) != 0; }

}  // namespace nuv::tls
