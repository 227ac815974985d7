#include "telemetry/tls/tls_exit_gate.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace nuv::tls {
namespace {

// One word, so that entering can see a closure or a fork and count itself in one step: the
// closed flag, the forks under way (normally none, one per thread inside fork()), and the
// number of threads inside.
constexpr uint32_t kClosed = 0x80000000u;
constexpr uint32_t kForkShift = 24;
constexpr uint32_t kOneFork = 1u << kForkShift;
constexpr uint32_t kForksMask = 0x7Fu << kForkShift;
constexpr uint32_t kInsideMask = kOneFork - 1;

std::atomic<uint32_t> gate_state{0};

// How deep the calling thread is in holds of the gate: only the outermost counts.
thread_local int hold_depth = 0;
// Whether the calling thread closed the gate: the thread running exit, which may still
// clean up handles in later exit handlers and must not stop there.
thread_local bool closed_here = false;

// Steps under way are OpenSSL work of milliseconds at most: a short poll is enough to wait
// for them, and it holds nothing meanwhile.
void pause_briefly() noexcept {
  const timespec pause{0, 100'000};  // 0.1 ms
  ::nanosleep(&pause, nullptr);
}

// The thread tried to enter a closed gate: the process is ending and OpenSSL's state is
// about to be freed. It stays here until the process is gone.
[[noreturn]] void stop_for_good() noexcept {
  for (;;) ::pause();
}

// The threads inside besides the calling one's own hold, if it has one.
uint32_t others_inside(uint32_t state) noexcept {
  const uint32_t inside = state & kInsideMask;
  const uint32_t own = hold_depth > 0 ? 1 : 0;
  return inside > own ? inside - own : 0;
}

void exit_handler() { close_exit_gate(); }

// Before fork(), on the forking thread: holds new steps back and waits for the ones under
// way, so that the child finds no OpenSSL lock taken by a thread it does not have. A step
// never waits for the network, nor for anything the forking thread may hold.
void before_fork() noexcept {
  gate_state.fetch_add(kOneFork, std::memory_order_acq_rel);
  while (others_inside(gate_state.load(std::memory_order_acquire)) != 0) pause_briefly();
}

// In the parent after fork(): the steps held back go on.
void after_fork_in_parent() noexcept { gate_state.fetch_sub(kOneFork, std::memory_order_release); }

// A forked child has only the thread that forked: the holds and forks of the parent's other
// threads are not its own.
void after_fork_in_child() noexcept {
  const uint32_t inside = hold_depth > 0 ? 1 : 0;
  gate_state.store((gate_state.load(std::memory_order_relaxed) & kClosed) | inside, std::memory_order_relaxed);
}

}  // namespace

ExitGateHold::ExitGateHold() noexcept {
  if (hold_depth++ > 0) return;
  for (;;) {
    const uint32_t before = gate_state.fetch_add(1, std::memory_order_acquire);
    if ((before & kClosed) != 0 && !closed_here) {
      gate_state.fetch_sub(1, std::memory_order_release);
      stop_for_good();
    }
    if ((before & kForksMask) == 0 || (before & kClosed) != 0) return;
    // A fork is under way: step back out and wait, holding nothing, until it is over.
    gate_state.fetch_sub(1, std::memory_order_release);
    uint32_t state = 0;
    while (((state = gate_state.load(std::memory_order_acquire)) & kForksMask) != 0 && (state & kClosed) == 0) {
      pause_briefly();
    }
  }
}

ExitGateHold::~ExitGateHold() {
  if (--hold_depth > 0) return;
  gate_state.fetch_sub(1, std::memory_order_release);
}

void install_exit_gate() noexcept {
  static const bool installed =
      std::atexit(exit_handler) == 0 && ::pthread_atfork(before_fork, after_fork_in_parent, after_fork_in_child) == 0;
  static_cast<void>(installed);
}

void close_exit_gate() noexcept {
  // Once closed, no thread gets in: the count falls to those inside already.
  const uint32_t before = gate_state.fetch_or(kClosed, std::memory_order_acq_rel);
  if ((before & kClosed) != 0) return;
  closed_here = true;
  // This thread is inside itself: whatever it interrupted cannot go on, and the others'
  // steps are not waited for. Not a use we support, only one that must not hang.
  if (hold_depth > 0) return;
  // Threads inside finish their current libcurl or OpenSSL step, which never waits for the
  // network. This runs once, at exit.
  while ((gate_state.load(std::memory_order_acquire) & kInsideMask) != 0) pause_briefly();
}

bool exit_gate_fork_under_way() noexcept { return (gate_state.load(std::memory_order_acquire) & kForksMask) != 0; }

}  // namespace nuv::tls
