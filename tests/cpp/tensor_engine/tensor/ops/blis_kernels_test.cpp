#include "tensor_engine/tensor/ops/blis_kernels.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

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

}  // namespace
}  // namespace nuv
