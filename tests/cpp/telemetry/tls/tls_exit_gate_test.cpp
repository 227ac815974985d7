#include "telemetry/tls/tls_exit_gate.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "support/forked_child.h"

// Closing the gate is for good, for the whole process: each case closes it in a child
// process of its own (a death test, or a forked child where the fork handlers must run) and
// reports through the child's exit status.

namespace nuv::tls {
namespace {

using namespace std::chrono_literals;

constexpr int kPassed = 0;
constexpr int kFailed = 1;

void wait_for(const std::atomic<bool>& flag) {
  while (!flag.load()) std::this_thread::sleep_for(1ms);
}

// A thread inside when the gate closes is waited for; one that comes after stops at the
// gate and never runs what it would hold the gate for.
int close_waits_for_the_thread_inside_and_stops_the_one_after() {
  std::atomic<bool> entered{false};
  std::atomic<bool> left{false};
  std::atomic<bool> closed{false};
  std::thread([&] {
    const ExitGateHold hold;
    entered = true;
    std::this_thread::sleep_for(100ms);  // a step in progress when the gate closes
    left = true;
  }).detach();
  wait_for(entered);
  std::thread closer([&] {
    close_exit_gate();
    closed = true;
  });
  closer.join();
  if (!left.load()) return kFailed;
  std::atomic<bool> passed{false};
  std::thread([&] {
    const ExitGateHold hold;
    passed = true;
  }).detach();
  std::this_thread::sleep_for(100ms);
  return passed.load() ? kFailed : kPassed;
}

// A thread that holds the gate when it closes and enters again (a nested call) goes on, and
// the close returns once it leaves.
int a_nested_hold_passes_a_closed_gate() {
  std::atomic<bool> entered{false};
  std::atomic<bool> closing{false};
  std::atomic<bool> nested{false};
  std::thread holder([&] {
    const ExitGateHold outer;
    entered = true;
    while (!closing.load()) std::this_thread::sleep_for(1ms);
    std::this_thread::sleep_for(20ms);  // the gate is closed by now
    const ExitGateHold inner;
    nested = true;
  });
  wait_for(entered);
  closing = true;
  close_exit_gate();
  holder.join();
  return nested.load() ? kPassed : kFailed;
}

// The thread running exit holds the gate itself: the close returns without waiting, and
// that thread may still enter (later exit handlers freeing handles).
int the_closing_thread_is_never_stopped() {
  {
    const ExitGateHold hold;
    close_exit_gate();
  }
  const ExitGateHold again;
  return kPassed;
}

// A thread outside the gate (waiting for the network) is not waited for.
int close_does_not_wait_for_threads_outside() {
  std::atomic<bool> started{false};
  std::thread([&] {
    started = true;
    std::this_thread::sleep_for(1h);
  }).detach();
  wait_for(started);
  close_exit_gate();
  return kPassed;
}

// Many threads entering and leaving while the gate closes: once the close returns, no
// thread is inside, and none gets in again.
int concurrent_holders_are_all_out_when_close_returns() {
  std::atomic<int> inside{0};
  std::atomic<bool> failed{false};
  std::atomic<int> steps{0};
  for (int t = 0; t < 4; ++t) {
    std::thread([&] {
      for (;;) {
        const ExitGateHold hold;
        inside.fetch_add(1);
        steps.fetch_add(1);
        std::this_thread::yield();
        inside.fetch_sub(1);
      }
    }).detach();
  }
  while (steps.load() < 1000) std::this_thread::yield();
  close_exit_gate();
  for (int i = 0; i < 20; ++i) {
    if (inside.load() != 0) failed = true;
    std::this_thread::sleep_for(1ms);
  }
  const int after = steps.load();
  std::this_thread::sleep_for(20ms);
  if (steps.load() != after) failed = true;
  return failed.load() ? kFailed : kPassed;
}

// The exit code of a child forked by a case, or -1 when it did not end within ten seconds
// (it is killed then) or died by a signal.
int exit_code_of_fork_child(pid_t child) {
  if (child < 0) return -1;
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  int status = 0;
  pid_t reaped = 0;
  while ((reaped = waitpid(child, &status, WNOHANG)) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
  }
  if (reaped == 0) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child forked while another thread was inside: only the forking thread is here, so
// nothing is counted inside, no fork is under way, and the gate opens and closes at once.
// Without threads: a child forked from a program with threads may not start any under
// ThreadSanitizer.
int the_gate_is_open_in_a_child_forked_from_outside() {
  if (exit_gate_fork_under_way()) return 2;
  { const ExitGateHold hold; }
  close_exit_gate();  // would wait for ever for a hold of the parent's
  return kPassed;
}

// Codes of the fork cases: which order or check went wrong.
enum ForkCase : int {
  kForkReturnedInsideTheStep = 10,
  kEnteredDuringTheFork = 11,
  kChildFailed = 12,
  kStillMarked = 13,
  kEnteredAfterClose = 14,
  kCloseReturnedInsideTheStep = 15,
  kEndedDuringTheFork = 16,
};

// A thread stays inside a step while another forks: fork() returns only after that step
// ended, a thread that tries to enter meanwhile gets in only after it, a thread that used the
// gate and ends meanwhile (OpenSSL's clean-up of its state is a step) ends only after it, the
// gate is open in the child, and in the parent it works on and still closes for exit. Events
// are ordered by one counter, and only their order is checked.
int a_fork_waits_for_the_step_under_way() {
  install_exit_gate();  // the fork handlers, as when the library is loaded
  std::atomic<int> clock{0};
  std::atomic<int> step_ended{0};
  std::atomic<int> fork_returned{0};
  std::atomic<int> late_entered{0};
  std::atomic<int> ender_ended{0};
  std::atomic<int> child_code{-1};
  std::atomic<bool> entered{false};
  std::atomic<bool> release{false};
  std::atomic<bool> trying{false};
  std::atomic<bool> used{false};
  std::atomic<bool> end_now{false};

  std::thread ender([&] {
    { const ExitGateHold earlier; }
    used = true;
    wait_for(end_now);
  });
  wait_for(used);

  std::thread holder([&] {
    const ExitGateHold hold;
    entered = true;
    wait_for(release);
    step_ended = ++clock;
  });
  wait_for(entered);
  std::thread forker([&] {
    const pid_t child = fork();
    if (child == 0) _exit(the_gate_is_open_in_a_child_forked_from_outside());
    fork_returned = ++clock;
    child_code = exit_code_of_fork_child(child);
  });
  while (!exit_gate_fork_under_way()) std::this_thread::yield();
  std::thread late([&] {
    trying = true;
    const ExitGateHold hold;
    late_entered = ++clock;
  });
  end_now = true;
  std::thread ender_joiner([&] {
    ender.join();
    ender_ended = ++clock;
  });
  wait_for(trying);
  // Time for the late thread to reach the gate and for the other to end: an open gate would
  // let both through meanwhile.
  std::this_thread::sleep_for(20ms);
  release = true;
  holder.join();
  forker.join();
  late.join();
  ender_joiner.join();
  if (fork_returned < step_ended) return kForkReturnedInsideTheStep;
  if (late_entered < step_ended) return kEnteredDuringTheFork;
  if (ender_ended < step_ended) return kEndedDuringTheFork;
  if (child_code != kPassed) return kChildFailed;
  if (exit_gate_fork_under_way()) return kStillMarked;

  { const ExitGateHold again; }
  close_exit_gate();  // returns: every hold counted is back out
  std::atomic<bool> passed{false};
  std::thread([&] {
    const ExitGateHold hold;
    passed = true;
  }).detach();
  std::this_thread::sleep_for(50ms);
  return passed.load() ? kEnteredAfterClose : kPassed;
}

// The forking thread is inside a step of its own: the fork does not wait for it, the child
// counts that hold alone, and back in the parent the hold counts again, so that an exit
// closing the gate meanwhile waits for it.
int a_fork_from_inside_a_step_does_not_wait_for_itself() {
  install_exit_gate();
  std::atomic<int> clock{0};
  std::atomic<int> step_ended{0};
  std::atomic<int> close_returned{0};
  std::atomic<bool> closing{false};
  std::optional<ExitGateHold> hold(std::in_place);
  const pid_t child = fork();
  if (child == 0) {
    if (exit_gate_fork_under_way()) _exit(2);
    { const ExitGateHold nested; }  // inside already: passes
    hold.reset();
    close_exit_gate();  // would wait for ever for a hold counted besides this thread's
    _exit(kPassed);
  }
  const int child_code = exit_code_of_fork_child(child);
  std::thread closer([&] {
    closing = true;
    close_exit_gate();
    close_returned = ++clock;
  });
  wait_for(closing);
  std::this_thread::sleep_for(20ms);  // time for the close to return, were it not to wait
  step_ended = ++clock;
  hold.reset();
  closer.join();
  if (child_code != kPassed) return kChildFailed;
  if (close_returned < step_ended) return kCloseReturnedInsideTheStep;
  return kPassed;
}

TEST(TlsExitGate, CloseWaitsForTheThreadInsideAndStopsTheOneAfter) {
  EXPECT_EXIT(_exit(close_waits_for_the_thread_inside_and_stops_the_one_after()), ::testing::ExitedWithCode(kPassed),
              "");
}

TEST(TlsExitGate, ANestedHoldPassesAClosedGate) {
  EXPECT_EXIT(_exit(a_nested_hold_passes_a_closed_gate()), ::testing::ExitedWithCode(kPassed), "");
}

TEST(TlsExitGate, TheClosingThreadIsNeverStopped) {
  EXPECT_EXIT(_exit(the_closing_thread_is_never_stopped()), ::testing::ExitedWithCode(kPassed), "");
}

TEST(TlsExitGate, CloseDoesNotWaitForThreadsOutside) {
  EXPECT_EXIT(_exit(close_does_not_wait_for_threads_outside()), ::testing::ExitedWithCode(kPassed), "");
}

TEST(TlsExitGateConcurrent, HoldersAreAllOutWhenCloseReturns) {
  EXPECT_EXIT(_exit(concurrent_holders_are_all_out_when_close_returns()), ::testing::ExitedWithCode(kPassed), "");
}

TEST(TlsExitGateConcurrent, AForkWaitsForTheStepUnderWay) {
  EXPECT_EQ(nuv::testing::run_in_forked_child(a_fork_waits_for_the_step_under_way), kPassed)
      << "10: fork returned inside the step; 11: entered during the fork; 12: the child's gate; "
         "13: still marked; 14: entered after close; 16: a thread ended during the fork; -1: hung";
}

TEST(TlsExitGateConcurrent, AForkFromInsideAStepDoesNotWaitForItself) {
  EXPECT_EQ(nuv::testing::run_in_forked_child(a_fork_from_inside_a_step_does_not_wait_for_itself), kPassed)
      << "12: the child's gate; 15: close returned inside the step; -1: hung";
}

}  // namespace
}  // namespace nuv::tls
