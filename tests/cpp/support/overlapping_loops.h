#pragma once

// Loops on several threads that are sure to overlap, for the cross-thread tests. A fixed
// amount of work on one thread may finish before another thread has even started (a few
// milliseconds on a quiet machine, less under load), so such a test would check little and
// fail whenever it also counts on the other side. Here every loop starts once all threads
// are up and keeps going until every loop has done its minimum number of rounds: each
// loop's minimum is done while all the others are still running.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace nuv::testing {

struct OverlappingLoop {
  // One round, given its index (0, 1, ...); false stops every loop (a failed check).
  std::function<bool(std::size_t)> round;
  std::size_t min_rounds;
};

struct OverlapOutcome {
  std::vector<std::size_t> rounds;  // rounds done by each loop, in the order given
  bool stopped = false;             // a round returned false
  bool timed_out = false;           // the time bound passed before every minimum was reached

  bool complete() const { return !stopped && !timed_out; }
  std::string describe() const {
    std::ostringstream text;
    text << (stopped ? "a round failed" : timed_out ? "the time bound passed" : "complete") << "; rounds:";
    for (const std::size_t r : rounds) text << ' ' << r;
    return text.str();
  }
};

// Runs each loop on its own thread until every loop has done at least its minimum, a
// round fails, or `limit` passes (a hang or a starved thread; reported, never waited out).
inline OverlapOutcome run_overlapping(const std::vector<OverlappingLoop>& loops,
                                      std::chrono::seconds limit = std::chrono::seconds(60)) {
  const std::size_t count = loops.size();
  std::vector<std::atomic<std::size_t>> rounds(count);
  std::atomic<std::size_t> started{0};
  std::atomic<bool> stop{false};
  std::atomic<bool> stopped{false};
  std::atomic<bool> timed_out{false};
  const auto deadline = std::chrono::steady_clock::now() + limit;
  const auto all_done = [&] {
    for (std::size_t k = 0; k < count; ++k) {
      if (rounds[k].load() < loops[k].min_rounds) return false;
    }
    return true;
  };
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    threads.emplace_back([&, k] {
      ++started;
      while (started.load() < count) std::this_thread::yield();
      for (std::size_t i = 0; !stop.load() && !all_done(); ++i) {
        if (std::chrono::steady_clock::now() > deadline) {
          timed_out = true;
          stop = true;
          break;
        }
        if (!loops[k].round(i)) {
          stopped = true;
          stop = true;
          break;
        }
        rounds[k].store(i + 1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  OverlapOutcome outcome;
  for (const auto& r : rounds) outcome.rounds.push_back(r.load());
  outcome.stopped = stopped.load();
  outcome.timed_out = timed_out.load() && !all_done();
  return outcome;
}

}  // namespace nuv::testing
