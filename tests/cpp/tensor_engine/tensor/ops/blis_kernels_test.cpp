#include "tensor_engine/tensor/ops/blis_kernels.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "support/forked_child.h"
#include "tensor_engine/cpu_features.h"

namespace nuv {
namespace {

TEST(BlisKernels, UsesOptimisedKernelsOnAvx2ProcessorsAndHonoursOverride) {
  const char* override_value = std::getenv("BLIS_ARCH_TYPE");
  const std::string arch = blis::arch_name();
  if (override_value != nullptr && std::strcmp(override_value, blis::kGenericArchType) == 0) {
    EXPECT_EQ(arch, "generic");
  } else if (override_value == nullptr && cpu_features().avx2 && cpu_features().fma) {
    EXPECT_NE(arch, "generic");
  }
  EXPECT_EQ(arch, blis::arch_name()) << "the choice is made once";
}

TEST(BlisKernels, VectorProductOverwritesNaNDestination) {
  const float mat[] = {1, 2, 3, 4, 5, 6};  // 2 x 3, row-major
  const float x[] = {1, -1, 2};
  float y[2] = {__builtin_nanf(""), __builtin_nanf("")};
  blis::gemv(2, 3, y, 1, mat, 3, 1, x, 1);
  EXPECT_EQ(y[0], 5.0f);
  EXPECT_EQ(y[1], 11.0f);
}

// A child forked while another thread selects the kernels (and initialises BLIS) has only
// the forking thread: its first product must not wait for the selecting thread, which it
// lacks. Each trial runs in a child of its own, which has not selected yet when this
// test runs in a process of its own (as ctest runs it); a grandchild that does not end in
// time hung.
TEST(BlisKernelsConcurrent, AChildForkedWhileAnotherThreadSelectsTheKernelsDoesNotWaitForIt) {
#if defined(NUV_TEST_THREAD_SANITIZER)
  GTEST_SKIP() << "ThreadSanitizer's own once-only call (BLIS initialises under one) waits in a forked child";
#elif defined(NUV_TEST_ADDRESS_SANITIZER)
  // AddressSanitizer's allocator (clang 14) does not hold its locks across a fork, as the C
  // library's does: a child forked while another thread was inside malloc or free may wait
  // on one of them for good, in its own first allocation.
  GTEST_SKIP() << "AddressSanitizer's allocator is not fork-safe";
#endif
  constexpr int kTrials = 20;
  for (int trial = 0; trial < kTrials; ++trial) {
    const int code = nuv::testing::run_in_forked_child([] {
      std::atomic<bool> selecting{false};
      std::string selected;
      std::thread selector([&] {
        selecting = true;
        selected = blis::arch_name();
      });
      while (!selecting) std::this_thread::yield();
      const int grandchild = nuv::testing::run_in_forked_child(
          [] {
            const float mat[] = {1, 2, 3, 4};
            const float x[] = {1, -1};
            float y[2] = {};
            blis::gemv(2, 2, y, 1, mat, 2, 1, x, 1);
            return y[0] == -1.0f && y[1] == -1.0f ? 0 : 2;
          },
          std::chrono::seconds(10));
      selector.join();
      if (grandchild != 0) return grandchild < 0 ? 1 : grandchild;
      return selected == blis::arch_name() ? 0 : 3;
    });
    ASSERT_EQ(code, 0) << "trial " << trial << " (1: the grandchild hung and was killed after 10 s)";
  }
}

}  // namespace
}  // namespace nuv
