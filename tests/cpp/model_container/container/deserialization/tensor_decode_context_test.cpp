/*
 * Tests the per-thread tensor decode context. TensorDecodeContextScope installs a region and
 * clears it when the scope ends, including when an exception unwinds through it. A second install
 * while the slot is taken throws FatalError and keeps the first region, and each thread has its
 * own slot.
 */
#include "model_container/container/deserialization/tensor_decode_context.h"

#include <gtest/gtest.h>

#include <thread>

#include "tensor_engine/fatal_error.h"

namespace nuv {
namespace {

TEST(TensorDecodeContextConcurrent, OneRegionPerThreadAndASecondInstallIsFatal) {
  const std::byte region[16]{};
  EXPECT_FALSE(current_tensor_decode_context().has_value());
  {
    TensorDecodeContextScope scope({region, sizeof region});
    ASSERT_TRUE(current_tensor_decode_context().has_value());
    EXPECT_EQ(current_tensor_decode_context()->start, region);
    EXPECT_EQ(current_tensor_decode_context()->length, sizeof region);
    // The rejected install must leave the 16-byte region in place, as the next line checks.
    EXPECT_THROW(install_tensor_decode_context({region, 1}), FatalError);
    EXPECT_EQ(current_tensor_decode_context()->length, sizeof region);

    // Another thread has its own empty slot.
    bool other_thread_empty = false;
    // The thread is joined before the flag is read, so the write is finished when the check runs.
    std::thread([&] { other_thread_empty = !current_tensor_decode_context().has_value(); }).join();
    EXPECT_TRUE(other_thread_empty);
  }
  EXPECT_FALSE(current_tensor_decode_context().has_value());
}

TEST(TensorDecodeContext, ScopeClearsWhenTheDecodeThrows) {
  const std::byte region[4]{};
  try {
    TensorDecodeContextScope scope({region, sizeof region});
    // fatal throws FatalError, and the scope's destructor runs during the unwind, so the slot is
    // empty in the catch.
    fatal("a failing record decoder");
  } catch (const FatalError&) {
  }
  EXPECT_FALSE(current_tensor_decode_context().has_value());
}

}  // namespace
}  // namespace nuv
