#include "processing/stft/fft/fft_plan_cache.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "support/forked_child.h"

namespace nuv::fft {
namespace {

TEST(FftPlanCacheConcurrent, OneLivePlanPerLengthSharedAcrossThreads) {
  const auto first = shared_real_fft_plan(441);
  EXPECT_EQ(first->size(), 441u);
  EXPECT_NE(first, shared_real_fft_plan(882));

  std::vector<std::shared_ptr<const RealFftPlan>> seen(8);
  std::vector<std::thread> threads;
  for (std::size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = shared_real_fft_plan(441); });
  }
  for (std::thread& t : threads) t.join();
  for (const auto& plan : seen) EXPECT_EQ(plan, first);

  const auto complex = shared_complex_fft_plan(441);
  EXPECT_EQ(complex, shared_complex_fft_plan(441));
  EXPECT_EQ(complex->size(), 441u);
}

TEST(FftPlanCache, ReleasedPlanIsBuiltAgainOnRequest) {
  std::weak_ptr<const RealFftPlan> gone = shared_real_fft_plan(1234);
  EXPECT_TRUE(gone.expired());
  EXPECT_EQ(shared_real_fft_plan(1234)->size(), 1234u);
}

// Threads that ask for plans of lengths nobody holds, so that each request builds one under
// the cache's lock, until they are stopped (and joined) when this goes out of scope.
class PlanBuilders {
 public:
  PlanBuilders(std::size_t threads, std::size_t first_length, std::size_t lengths) {
    for (std::size_t t = 0; t < threads; ++t) {
      threads_.emplace_back([this, t, threads, first_length, lengths] {
        for (std::size_t i = t; !stop_.load(std::memory_order_relaxed); i = (i + threads) % lengths) {
          // Dropped at once: the next request for this length builds it again.
          static_cast<void>(shared_real_fft_plan(first_length + i));
          built_.fetch_add(1, std::memory_order_relaxed);
        }
      });
    }
  }
  ~PlanBuilders() {
    stop_.store(true, std::memory_order_relaxed);
    for (std::thread& t : threads_) t.join();
  }
  PlanBuilders(const PlanBuilders&) = delete;
  PlanBuilders& operator=(const PlanBuilders&) = delete;

  std::size_t built() const { return built_.load(std::memory_order_relaxed); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> built_{0};
  std::vector<std::thread> threads_;
};

// The spectrum of a unit impulse at sample 1 is e^(-2 pi i k/n): 0 when right, 1 when not.
int run_impulse_through_a_plan(std::size_t n) {
  const auto plan = shared_real_fft_plan(n);
  std::vector<float> impulse(n, 0.0f);
  impulse[1] = 1.0f;
  std::vector<Complex> spectrum(plan->bins());
  std::vector<Complex> scratch(plan->scratch_size());
  plan->forward(impulse, spectrum, scratch);
  for (std::size_t k = 0; k < spectrum.size(); ++k) {
    const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) / static_cast<double>(n);
    if (std::abs(spectrum[k].re - std::cos(angle)) > 1e-4 || std::abs(spectrum[k].im + std::sin(angle)) > 1e-4) {
      return 1;
    }
  }
  return 0;
}

// A forked child has only the thread that forked: had another thread been building a plan
// under the cache's lock at the fork, the child would find the lock held for good and its
// first plan would never come. A fork waits for the plan being built instead.
TEST(FftPlanCacheConcurrent, ChildrenForkedWhileOtherThreadsBuildPlansGetTheirOwn) {
#if defined(NUV_TEST_ADDRESS_SANITIZER)
  // AddressSanitizer's allocator (clang 14) does not hold its locks across a fork, as the C
  // library's does: a child forked while another thread was inside malloc or free may wait
  // on one of them for good, in its own first allocation.
  GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe";
#endif
  constexpr int kForks = 150;
  const PlanBuilders builders(2, 4000, 1000);
  while (builders.built() < 2) std::this_thread::yield();
  for (int i = 0; i < kForks; ++i) {
    // A length of the child's own, and one the builders may be building at the fork.
    const std::size_t own = 480 + static_cast<std::size_t>(i);
    const std::size_t theirs = 4000 + static_cast<std::size_t>(i) * 7 % 1000;
    const int code = nuv::testing::run_in_forked_child(
        [&] { return run_impulse_through_a_plan(own) + run_impulse_through_a_plan(theirs); }, std::chrono::seconds(10));
    ASSERT_EQ(code, 0) << "child " << i << " of " << kForks << " (-1: it hung and was killed after 10 s)";
  }
}

}  // namespace
}  // namespace nuv::fft
