#include "processing/stft/fft/fft_plan_cache.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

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

}  // namespace
}  // namespace nuv::fft
