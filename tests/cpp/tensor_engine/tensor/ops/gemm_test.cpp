#include "tensor_engine/tensor/ops/gemm.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/realtime_probe.h"
#include "tensor_engine/fatal_error.h"
#include "tensor_engine/strided_operand.h"
#include "tensor_engine/tensor/ops/blis_kernels.h"

extern char** environ;

namespace nuv {
namespace {

using Extent = std::ptrdiff_t;

using nuv::testing::Layout;
using nuv::testing::MatrixStrides;
using nuv::testing::name;
using nuv::testing::reference_entry;
using nuv::testing::ReferenceEntry;
using nuv::testing::strides_of;
using nuv::testing::StridedOperand;

// The layouts every operand takes in the cross product below.
const Layout kAllLayouts[] = {Layout::RowMajor, Layout::ColMajor,     Layout::PaddedRows,
                              Layout::General,  Layout::ReversedRows, Layout::ReversedCols};

struct Case {
  std::string label;
  Extent m, n, k;
  MatrixStrides dst, lhs, rhs;
};

// Runs one product on a route and checks every element against a double-precision
// reference, and that nothing outside the destination's view was written.
void check_product(const Case& c, GemmRoute route, bool automatic) {
  SCOPED_TRACE(c.label);
  StridedOperand lhs(c.m, c.k, c.lhs), rhs(c.k, c.n, c.rhs), dst(c.m, c.n, c.dst);
  lhs.fill(7u + static_cast<std::uint32_t>(c.m));
  rhs.fill(99u + static_cast<std::uint32_t>(c.n));
  if (automatic) {
    gemm(c.m, c.n, c.k, dst.data(), c.dst.rs, c.dst.cs, lhs.data(), c.lhs.rs, c.lhs.cs, rhs.data(), c.rhs.rs, c.rhs.cs);
  } else {
    gemm_on_route(route, c.m, c.n, c.k, dst.data(), c.dst.rs, c.dst.cs, lhs.data(), c.lhs.rs, c.lhs.cs, rhs.data(),
                  c.rhs.rs, c.rhs.cs);
  }
  for (Extent i = 0; i < c.m; ++i) {
    for (Extent j = 0; j < c.n; ++j) {
      const ReferenceEntry expected = reference_entry(lhs, rhs, i, j);
      const double got = dst.at(i, j);
      ASSERT_TRUE(std::isfinite(got)) << "at (" << i << ", " << j << ")";
      ASSERT_LE(std::fabs(got - expected.value), expected.tolerance) << "at (" << i << ", " << j << ")";
    }
  }
  const std::vector<bool> reached = dst.reached();
  for (std::size_t q = 0; q < reached.size(); ++q) {
    if (!reached[q]) {
      ASSERT_TRUE(std::isnan(dst.buffer()[q])) << "write outside the destination at " << q;
    }
  }
}

// Every route that can serve a product, so each kernel is checked on the same cases.
std::vector<GemmRoute> routes_for(const Case& c) {
  const GemmRoute natural = gemm_route(c.m, c.n, c.k, c.dst.rs, c.dst.cs, c.lhs.rs, c.lhs.cs, c.rhs.rs, c.rhs.cs);
  switch (natural) {
    case GemmRoute::None:
      return {GemmRoute::None};
    case GemmRoute::Vector:
      return {GemmRoute::Vector, GemmRoute::Matrix, GemmRoute::Loop};
    case GemmRoute::Matrix:
      return {GemmRoute::Matrix, GemmRoute::Loop};
    case GemmRoute::Loop:
      return {GemmRoute::Loop};
  }
  return {};
}

void check_all_routes(const Case& c) {
  check_product(c, GemmRoute::None, true);
  for (GemmRoute route : routes_for(c)) check_product(c, route, false);
}

TEST(Gemm, SmallProductIsExactInRowAndColumnMajorDestinations) {
  const float a[] = {1, 2, 3, 4};
  const float b[] = {5, 6, 7, 8};
  for (MatrixStrides d : {MatrixStrides{2, 1}, MatrixStrides{1, 2}}) {
    float c[4] = {-1, -1, -1, -1};
    gemm(2, 2, 2, c, d.rs, d.cs, a, 2, 1, b, 2, 1);
    EXPECT_EQ(c[0 * d.rs + 0 * d.cs], 19.0f);
    EXPECT_EQ(c[0 * d.rs + 1 * d.cs], 22.0f);
    EXPECT_EQ(c[1 * d.rs + 0 * d.cs], 43.0f);
    EXPECT_EQ(c[1 * d.rs + 1 * d.cs], 50.0f);
  }
}

// Every layout of every operand, over shapes that reach BLIS's small-matrix and packed
// paths, the vector route in both orientations, and remainder loops of odd sizes. The
// small-matrix kernels run row blocks against column panels or, when the result has
// fewer row panels than column panels (13 x 70), row panels against column blocks; a
// depth of 300 takes several depth blocks either way.
TEST(Gemm, MatchesReferenceForEveryLayoutOfEveryOperand) {
  const Extent shapes[][3] = {{1, 13, 11}, {9, 1, 7}, {1, 1, 5}, {6, 5, 4}, {37, 29, 41}, {1, 70, 33}, {13, 70, 300}};
  for (const auto& s : shapes) {
    for (Layout d : kAllLayouts) {
      for (Layout l : kAllLayouts) {
        for (Layout r : kAllLayouts) {
          const Extent m = s[0], n = s[1], k = s[2];
          check_all_routes({std::to_string(m) + "x" + std::to_string(n) + "x" + std::to_string(k) + " dst " + name(d) +
                                ", lhs " + name(l) + ", rhs " + name(r),
                            m, n, k, strides_of(d, m, n), strides_of(l, m, k), strides_of(r, k, n)});
        }
      }
    }
  }
}

TEST(Gemm, MatchesReferenceOnLargerShapes) {
  const Extent m = 130, n = 70, k = 90;
  const Case cases[] = {
      {"packed path, row-major", m, n, k, {n, 1}, {k, 1}, {n, 1}},
      {"packed path, transposed operands", m, n, k, {1, m}, {1, m}, {1, k}},
      {"packed path, reversed lhs rows into a row-major destination", m, n, k, {n, 1}, {-k, 1}, {n, 1}},
      {"packed path, reversed rhs columns", m, n, k, {n, 1}, {k, 1}, {n, -1}},
      {"conv-like 64x576 by 576x96", 64, 96, 576, {96, 1}, {576, 1}, {96, 1}},
      // A one-row product as the tensor-level product hands it over: transposed, so the
      // weight is a column-major left operand.
      {"1x256 by 256x768, transposed form", 768, 1, 256, {1, 768}, {1, 768}, {1, 256}},
      {"1x256 by 256x768, one destination row", 1, 768, 256, {768, 1}, {256, 1}, {768, 1}},
      {"1x256 by transposed 768x256 weight", 1, 768, 256, {768, 1}, {256, 1}, {1, 256}},
  };
  for (const Case& c : cases) check_all_routes(c);
}

TEST(Gemm, AcceptsStridesBlisRefuses) {
  const Case cases[] = {
      {"m x 1 result with equal strides", 5, 1, 3, {1, 1}, {3, 1}, {1, 1}},
      {"1 x 1 result with zero strides", 1, 1, 4, {0, 0}, {0, 1}, {1, 0}},
      {"zero strides on extent-1 axes", 1, 6, 1, {0, 1}, {0, 0}, {0, 1}},
      {"1 x n result with equal strides", 1, 7, 4, {1, 1}, {4, 1}, {7, 1}},
      {"equal non-unit strides on a vector", 4, 1, 3, {3, 3}, {3, 1}, {2, 2}},
      {"negative strides on extent-1 axes", 1, 5, 3, {-9, 1}, {-4, 1}, {5, 1}},
      {"broadcast lhs column (stride 0)", 4, 3, 5, {3, 1}, {1, 0}, {3, 1}},
      {"broadcast rhs row (stride 0)", 4, 3, 5, {3, 1}, {5, 1}, {0, 1}},
      {"overlapping sliding-window lhs", 6, 4, 5, {4, 1}, {1, 1}, {4, 1}},
      {"negative and overlapping", 6, 4, 5, {-4, 1}, {-1, 1}, {4, -1}},
  };
  for (const Case& c : cases) check_all_routes(c);
}

TEST(Gemm, EmptySumWritesZerosAndEmptyResultTouchesNothing) {
  StridedOperand dst(3, 4, Layout::General);
  gemm(3, 4, 0, dst.data(), dst.rs(), dst.cs(), nullptr, 0, 0, nullptr, 0, 0);
  const std::vector<bool> reached = dst.reached();
  for (std::size_t q = 0; q < reached.size(); ++q) {
    if (reached[q]) {
      EXPECT_EQ(dst.buffer()[q], 0.0f);
      EXPECT_FALSE(std::signbit(dst.buffer()[q]));
    } else {
      EXPECT_TRUE(std::isnan(dst.buffer()[q]));
    }
  }
  const float src[4] = {1, 2, 3, 4};
  float untouched = std::numeric_limits<float>::quiet_NaN();
  gemm(0, 4, 1, &untouched, 4, 1, src, 1, 1, src, 4, 1);
  gemm(4, 0, 1, &untouched, 1, 4, src, 1, 1, src, 1, 1);
  gemm(0, 0, 0, nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0);
  EXPECT_TRUE(std::isnan(untouched));
}

TEST(Gemm, RepeatedCallsAreBitwiseIdentical) {
  const Case cases[] = {
      {"vector route", 768, 1, 256, {1, 768}, {1, 768}, {1, 256}},
      {"matrix route", 64, 96, 576, {96, 1}, {576, 1}, {96, 1}},
      {"packed path with negative stride", 33, 17, 300, {17, 1}, {-300, 1}, {17, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    StridedOperand lhs(c.m, c.k, c.lhs), rhs(c.k, c.n, c.rhs), first(c.m, c.n, c.dst), second(c.m, c.n, c.dst);
    lhs.fill(1);
    rhs.fill(2);
    gemm(c.m, c.n, c.k, first.data(), c.dst.rs, c.dst.cs, lhs.data(), c.lhs.rs, c.lhs.cs, rhs.data(), c.rhs.rs,
         c.rhs.cs);
    for (int round = 0; round < 3; ++round) {
      gemm(c.m, c.n, c.k, second.data(), c.dst.rs, c.dst.cs, lhs.data(), c.lhs.rs, c.lhs.cs, rhs.data(), c.rhs.rs,
           c.rhs.cs);
      ASSERT_EQ(0, std::memcmp(first.buffer().data(), second.buffer().data(), first.buffer().size() * sizeof(float)));
    }
  }
}

// The probe must see what it is meant to catch, or the tests below prove nothing.
TEST(Gemm, RealtimeProbeCountsMallocAndMutexLocks) {
  if (!nuv::testing::RealtimeProbe::available()) GTEST_SKIP() << "the probe cannot count under ThreadSanitizer";
  std::mutex mutex;
  nuv::testing::RealtimeProbe probe;
  void* volatile p = std::malloc(64);
  std::free(p);
  { std::lock_guard<std::mutex> lock(mutex); }
  EXPECT_GE(probe.allocations(), 1u);
  EXPECT_GE(probe.mutex_locks(), 1u);
}

// Products as the networks run them every hop, and the other kernels of the matrix
// route: after a first product (which selects BLIS's kernels), no call may allocate or
// lock. BLIS's own matrix product locks a global pool twice per call, six times past its
// small-matrix sizes.
const Case kRealtimeCases[] = {
    // Convolutions through im2col, in the transposed form the tensor-level product uses.
    {"conv 64x192 by 192x32", 32, 64, 192, {1, 32}, {1, 32}, {1, 192}},
    {"conv 64x192 by 192x96", 96, 64, 192, {1, 96}, {1, 96}, {1, 192}},
    {"conv 64x576 by 576x96", 96, 64, 576, {1, 96}, {1, 96}, {1, 576}},
    {"linear 480x64 by 64x64", 64, 480, 64, {1, 64}, {1, 64}, {1, 64}},
    {"packed: past the small-matrix sizes", 256, 256, 256, {256, 1}, {256, 1}, {256, 1}},
    {"packed: no unit stride", 40, 30, 50, {30, 1}, {100, 2}, {60, 2}},
    {"packed: reversed rhs columns", 40, 30, 50, {30, 1}, {50, 1}, {30, -1}},
    {"vector route", 768, 1, 256, {1, 768}, {1, 768}, {1, 256}},
};

struct RealtimeCounts {
  std::size_t allocations = 0, mutex_locks = 0;
};

// Runs every case once to warm up, then `rounds` more times under a probe.
RealtimeCounts run_realtime_cases(int rounds) {
  std::vector<StridedOperand> lhs, rhs, dst;
  for (const Case& c : kRealtimeCases) {
    lhs.emplace_back(c.m, c.k, c.lhs);
    rhs.emplace_back(c.k, c.n, c.rhs);
    dst.emplace_back(c.m, c.n, c.dst);
    lhs.back().fill(3);
    rhs.back().fill(4);
  }
  auto run_all = [&] {
    for (std::size_t i = 0; i < std::size(kRealtimeCases); ++i) {
      const Case& c = kRealtimeCases[i];
      gemm(c.m, c.n, c.k, dst[i].data(), c.dst.rs, c.dst.cs, lhs[i].data(), c.lhs.rs, c.lhs.cs, rhs[i].data(), c.rhs.rs,
           c.rhs.cs);
    }
  };
  run_all();
  nuv::testing::RealtimeProbe probe;
  for (int r = 0; r < rounds; ++r) run_all();
  return {probe.allocations(), probe.mutex_locks()};
}

TEST(Gemm, AfterWarmUpProductsNeitherAllocateNorLock) {
  if (!nuv::testing::RealtimeProbe::available()) GTEST_SKIP() << "the probe cannot count under ThreadSanitizer";
  for (const Case& c : kRealtimeCases) check_product(c, GemmRoute::Matrix, true);
  const RealtimeCounts counts = run_realtime_cases(3);
  EXPECT_EQ(counts.allocations, 0u);
  EXPECT_EQ(counts.mutex_locks, 0u);
}

// Processors on several threads at once: a shared pool would be contended here, and
// grown with malloc when more threads hold it than ever before.
TEST(Gemm, ConcurrentProductsNeitherAllocateNorLock) {
  constexpr int kThreads = 4;
  std::vector<RealtimeCounts> counts(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) threads.emplace_back([&counts, t] { counts[t] = run_realtime_cases(20); });
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(counts[t].allocations, 0u) << "thread " << t;
    EXPECT_EQ(counts[t].mutex_locks, 0u) << "thread " << t;
  }
}

TEST(Gemm, RoutesFollowTheShapeAndLayout) {
  // One-row results take the vector route in either orientation.
  EXPECT_EQ(gemm_route(768, 1, 256, 1, 768, 1, 768, 1, 256), GemmRoute::Vector);
  EXPECT_EQ(gemm_route(1, 768, 256, 768, 1, 256, 1, 768, 1), GemmRoute::Vector);
  EXPECT_EQ(gemm_route(64, 96, 576, 96, 1, 576, 1, 96, 1), GemmRoute::Matrix);
  // A weight with contiguous rows along the summed axis runs faster as a matrix product.
  EXPECT_EQ(gemm_route(768, 1, 256, 1, 768, 256, 1, 1, 256), GemmRoute::Matrix);
  EXPECT_EQ(gemm_route(1, 768, 256, 768, 1, 256, 1, 1, 256), GemmRoute::Matrix);
  // A reversed destination row is flipped away; a reversed source row is not.
  EXPECT_EQ(gemm_route(768, 1, 256, -1, 768, -1, 768, 1, 256), GemmRoute::Vector);
  EXPECT_EQ(gemm_route(1, 768, 256, 768, 1, 256, 1, 768, -1), GemmRoute::Matrix);
  EXPECT_EQ(gemm_route(6, 4, 5, 4, 1, 1, 1, 4, 1), GemmRoute::Loop);
  EXPECT_EQ(gemm_route(6, 4, 0, 4, 1, 1, 1, 4, 1), GemmRoute::None);
  float x[4] = {};
  EXPECT_THROW(gemm_on_route(GemmRoute::Vector, 2, 2, 1, x, 2, 1, x, 1, 1, x, 2, 1), FatalError);
}

// BLIS picks its kernels once per process, so the generic kernels are checked in a child
// process started with BLIS's own override variable.
TEST(GemmGenericKernels, ProductsMatchReferenceWithBlisGenericKernels) {
  if (std::getenv("BLIS_ARCH_TYPE") != nullptr) GTEST_SKIP() << "already running under a BLIS override";
  std::vector<std::string> env_strings;
  for (char** e = environ; *e != nullptr; ++e) env_strings.emplace_back(*e);
  env_strings.push_back(std::string("BLIS_ARCH_TYPE=") + blis::kGenericArchType);
  std::vector<char*> env;
  for (std::string& s : env_strings) env.push_back(s.data());
  env.push_back(nullptr);
  std::string exe = "/proc/self/exe";
  std::string filter = "--gtest_filter=Gemm.*:BlisKernels.*";
  char* argv[] = {exe.data(), filter.data(), nullptr};
  pid_t child = 0;
  ASSERT_EQ(0, posix_spawn(&child, exe.c_str(), nullptr, nullptr, argv, env.data()));
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));
}

}  // namespace
}  // namespace nuv
