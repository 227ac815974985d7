#include "telemetry/tls/tls_exit_gate.h"

#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <ctime>

namespace nuv::tls {
namespace {

// The closed flag and, below it, the number of threads inside.
constexpr uint32_t kClosed = 0x80000000u;
constexpr uint32_t kInsideMask = ~kClosed;

std::atomic<uint32_t> gate_state{0};

// How deep the calling thread is in holds of the gate: only the outermost counts.
thread_local int hold_depth = 0;
// Whether the calling thread closed the gate: the thread running exit, which may still
// clean up handles in later exit handlers and must not stop there.
thread_local bool closed_here = false;

// The thread tried to enter a closed gate: the process is ending and OpenSSL's state is
// about to be freed. It stays here until the process is gone.
[[noreturn]] void stop_for_good() noexcept {
  for (;;) ::pause();
}

void exit_handler() { close_exit_gate(); }

// A forked child has only the thread that forked: the holds of the parent's other threads
// are not its own.
void after_fork_in_child() {
  const uint32_t inside = hold_depth > 0 ? 1 : 0;
  gate_state.store((gate_state.load(std::memory_order_relaxed) & kClosed) | inside, std::memory_order_relaxed);
}

}  // namespace

ExitGateHold::ExitGateHold() noexcept {
  if (hold_depth++ > 0) return;
  if ((gate_state.fetch_add(1, std::memory_order_acquire) & kClosed) != 0 && !closed_here) {
    gate_state.fetch_sub(1, std::memory_order_release);
    stop_for_good();
  }
}

ExitGateHold::~ExitGateHold() {
  if (--hold_depth > 0) return;
  gate_state.fetch_sub(1, std::memory_order_release);
}

void install_exit_gate() noexcept {
  static const bool installed =
      std::atexit(exit_handler) == 0 && ::pthread_atfork(nullptr, nullptr, after_fork_in_child) == 0;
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
  // network: a short poll is enough, and this runs once, at exit.
  const timespec pause{0, 100'000};  // 0.1 ms
  while ((gate_state.load(std::memory_order_acquire) & kInsideMask) != 0) ::nanosleep(&pause, nullptr);
}

}  // namespace nuv::tls
