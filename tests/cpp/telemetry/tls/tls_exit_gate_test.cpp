#include "telemetry/tls/tls_exit_gate.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

// Closing the gate is for good, for the whole process: each case closes it in a child
// process of its own (a death test) and reports through the child's exit status.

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

}  // namespace
}  // namespace nuv::tls
